// Order and deal pushes that arrive before place_order has registered their
// order id. Over a fast connection the broker routinely pushes an order's
// first change, or its first fill, before it answers the placement; such a
// push is kept here and replayed, in arrival order, as soon as the id is
// registered. Pushes for ids that are never registered (orders placed
// outside this gateway) are kept only up to a bound and then dropped with
// one printed line each.
//
// Thread-safe. The lock is recursive so that the replay, which holds it to
// keep later pushes for the same order waiting behind the kept ones, can run
// the gateway's ordinary push processing, which takes it again.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "futu/table.h"

namespace quayside {

class EarlyPushes {
 public:
  enum class Kind { ORDER, DEAL };
  struct Push {
    Kind kind;
    futu::Table content;
  };

  // At most `max_orders` unregistered ids are kept, each with at most
  // `max_pushes_per_order` pushes (both at least 1); beyond either bound the
  // oldest are dropped, each dropped push with one printed line
  // "[process_order](<id>) dropped: ..." or "[process_deal](<id>) ...".
  explicit EarlyPushes(size_t max_orders = 1024,
                       size_t max_pushes_per_order = 256);

  // Runs `find` under the lock; when it yields nothing, keeps the push for
  // `orderid` and returns false. Returns true when `find` found the order.
  // Push thread.
  bool find_or_keep(const std::string& orderid, Kind kind,
                    const futu::Table& content,
                    const std::function<bool()>& find);

  // Under the lock: runs `register_order`, then hands every push kept for
  // `orderid` to `replay`, in arrival order. Pushes for the same id that
  // arrive meanwhile wait until the replay is done. Caller's thread.
  void release(const std::string& orderid,
               const std::function<void()>& register_order,
               const std::function<void(const Push&)>& replay);

  // Number of ids with kept pushes. Any thread.
  size_t kept_orders() const;

 private:
  void keep(const std::string& orderid, Push push);
  void evict_oldest_order();
  static void report_dropped(const std::string& orderid, const Push& push);

  const size_t max_orders_;
  const size_t max_pushes_per_order_;
  mutable std::recursive_mutex mu_;
  std::unordered_map<std::string, std::deque<Push>> kept_;
  std::deque<std::string> arrival_;  // ids, oldest first
};

}  // namespace quayside
