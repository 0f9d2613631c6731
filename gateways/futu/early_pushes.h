// SPDX-License-Identifier: Apache-2.0
// Order and deal pushes that arrive before place_order has registered their
// order id. Over a fast connection the broker routinely pushes an order's
// first change, or its first fill, before it answers the placement; such a
// push is kept here and replayed, in arrival order, as soon as the id is
// registered. Pushes for ids that are never registered (orders placed
// outside this gateway) are kept only up to one bound on the bytes all kept
// pushes take together; beyond it the oldest are dropped, each with one
// printed line.
//
// Thread-safe. Nothing is printed and no push is replayed while the lock is
// held.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "futu/table.h"

namespace quayside {

// Declared ahead in quayside/futu_gateway.h, which holds the store by
// pointer so that the public header needs none of this.
enum class EarlyPushKind { ORDER, DEAL };
struct EarlyPush {
  EarlyPushKind kind;
  futu::Table content;
};

// The gateway operation a push of `kind` is named by in printed lines:
// "process_order" or "process_deal". Pure.
constexpr std::string_view operation_of(EarlyPushKind kind) {
  return kind == EarlyPushKind::ORDER ? "process_order" : "process_deal";
}

class EarlyPushes {
 public:
  // 1 MiB: some 1,500 order pushes. An order being placed has a few early
  // pushes, and they are the newest, so the oldest dropped to make room are
  // those for orders placed elsewhere. (The SDK bounds the pushes it keeps
  // for a handler that is busy the same way, by bytes: 64 MiB, and 100,000
  // pushes; platform/futu/push_queue.h.)
  static constexpr size_t kDefaultMaxBytes = size_t{1} << 20;

  // Keeps pushes of at most `max_bytes` together, as bytes_of counts them.
  explicit EarlyPushes(size_t max_bytes = kDefaultMaxBytes);

  // Runs `find` under the lock; when it yields nothing, or while the kept
  // pushes of `orderid` are being replayed, keeps the push and returns
  // false. Returns true when `find` found the order. Pushes dropped to make
  // room ("[process_order](<id>) dropped: ..." or "[process_deal](<id>)
  // ...", a push too big for the bound on its own included) are printed
  // after the lock is released. Push thread.
  bool find_or_keep(const std::string& orderid, EarlyPushKind kind,
                    const futu::Table& content,
                    const std::function<bool()>& find);

  // Runs `register_order` under the lock, then hands every push kept for
  // `orderid` to `replay`, in arrival order, outside the lock. Pushes for
  // the same id that arrive meanwhile are kept and handed over after them,
  // before this returns; from then on `find` decides again. `replay` must
  // not throw. Caller's thread.
  void release(const std::string& orderid,
               const std::function<void()>& register_order,
               const std::function<void(const EarlyPush&)>& replay);

  // What the kept pushes take, and how many there are. Any thread.
  size_t kept_bytes() const;
  size_t kept_pushes() const;

  // What one kept push of `orderid` is counted as: its cells, texts, names
  // and labels and the bookkeeping around them. Pure.
  static size_t bytes_of(const std::string& orderid,
                         const futu::Table& content);

 private:
  struct Kept {
    std::string orderid;
    EarlyPush push;
    size_t bytes;
  };
  struct Dropped {
    std::string orderid;
    EarlyPushKind kind;
  };

  // Keeps one push, dropping the oldest to make room; with mu_ held.
  void keep(Kept kept, std::vector<Dropped>& dropped);
  // Takes every push kept for `orderid` out, in arrival order; with mu_
  // held.
  std::vector<EarlyPush> take(const std::string& orderid);
  static void report(const std::vector<Dropped>& dropped);

  const size_t max_bytes_;
  mutable std::mutex mu_;
  std::deque<Kept> kept_;  // arrival order, oldest first
  size_t kept_bytes_ = 0;
  std::unordered_set<std::string> replaying_;
};

}  // namespace quayside
