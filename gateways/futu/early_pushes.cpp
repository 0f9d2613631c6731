#include "quayside/early_pushes.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "print_line.h"

namespace quayside {

EarlyPushes::EarlyPushes(size_t max_orders, size_t max_pushes_per_order)
    : max_orders_(std::max<size_t>(max_orders, 1)),
      max_pushes_per_order_(std::max<size_t>(max_pushes_per_order, 1)) {}

bool EarlyPushes::find_or_keep(const std::string& orderid, Kind kind,
                               const futu::Table& content,
                               const std::function<bool()>& find) {
  std::lock_guard lock(mu_);
  if (find()) return true;
  keep(orderid, Push{kind, content});
  return false;
}

void EarlyPushes::release(const std::string& orderid,
                          const std::function<void()>& register_order,
                          const std::function<void(const Push&)>& replay) {
  std::lock_guard lock(mu_);
  register_order();
  auto kept = kept_.find(orderid);
  if (kept == kept_.end()) return;
  std::deque<Push> pushes = std::move(kept->second);
  kept_.erase(kept);
  std::erase(arrival_, orderid);
  for (const Push& push : pushes) replay(push);
}

size_t EarlyPushes::kept_orders() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

void EarlyPushes::keep(const std::string& orderid, Push push) {
  if (!kept_.contains(orderid)) {
    if (arrival_.size() == max_orders_) evict_oldest_order();
    arrival_.push_back(orderid);
  }
  std::deque<Push>& pushes = kept_[orderid];
  if (pushes.size() == max_pushes_per_order_) {
    report_dropped(orderid, pushes.front());
    pushes.pop_front();
  }
  pushes.push_back(std::move(push));
}

void EarlyPushes::evict_oldest_order() {
  const std::string oldest = std::move(arrival_.front());
  arrival_.pop_front();
  auto evicted = kept_.find(oldest);
  for (const Push& push : evicted->second) report_dropped(oldest, push);
  kept_.erase(evicted);
}

void EarlyPushes::report_dropped(const std::string& orderid,
                                 const Push& push) {
  const std::string_view operation =
      push.kind == Kind::ORDER ? "process_order" : "process_deal";
  // Appended piece by piece: g++ 12 at -O3 misreads "literal" + temporary
  // as an overlapping copy (-Wrestrict).
  std::string line = "[";
  line += operation;
  line += "](";
  line += orderid;
  line += ") dropped: the order id is not registered with this gateway";
  print_line(line);
}

}  // namespace quayside
