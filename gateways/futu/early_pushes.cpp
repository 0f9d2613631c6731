// SPDX-License-Identifier: Apache-2.0
#include "early_pushes.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "print_line.h"

namespace quayside {

// Holds pushes in one arrival-ordered queue until their order is registered. Looking an order up
// and keeping its push happen under one lock, and so do registering the order and taking its
// pushes, so a push cannot slip between the two. The byte total changes together with the queue.
EarlyPushes::EarlyPushes(size_t max_bytes) : max_bytes_(max_bytes) {}

bool EarlyPushes::find_or_keep(const std::string& orderid, EarlyPushKind kind,
                               const futu::Table& content,
                               const std::function<bool()>& find) {
  std::vector<Dropped> dropped;
  {
    std::lock_guard lock(mu_);
    // The replay check comes first: during a replay the order is already registered, so find would
    // succeed and let this push overtake older ones.
    if (!replaying_.contains(orderid) && find()) return true;
    keep(Kept{orderid, EarlyPush{kind, content}, bytes_of(orderid, content)},
         dropped);
  }
  report(dropped);
  return false;
}

void EarlyPushes::release(const std::string& orderid,
                          const std::function<void()>& register_order,
                          const std::function<void(const EarlyPush&)>& replay) {
  std::unique_lock lock(mu_);
  // If the lock were released between these two steps, a push would find the order and be handled
  // ahead of those still kept.
  register_order();
  std::vector<EarlyPush> pushes = take(orderid);
  if (pushes.empty()) return;
  // Until the replay is done, later pushes for the id queue up behind it
  // instead of overtaking it on the push thread.
  replaying_.insert(orderid);
  while (!pushes.empty()) {
    lock.unlock();
    for (const EarlyPush& push : pushes) replay(push);
    lock.lock();
    // The lock stays held from an empty result here through the erase, so no push can be queued in
    // between and left behind.
    pushes = take(orderid);
  }
  replaying_.erase(orderid);
}

size_t EarlyPushes::kept_bytes() const {
  std::lock_guard lock(mu_);
  return kept_bytes_;
}

size_t EarlyPushes::kept_pushes() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

size_t EarlyPushes::bytes_of(const std::string& orderid,
                             const futu::Table& content) {
  size_t bytes = sizeof(Kept) + orderid.size();
  for (const std::string& name : content.column_names()) {
    bytes += sizeof(std::string) + name.size();
  }
  bytes += content.row_count() * sizeof(int64_t);
  for (size_t column = 0; column < content.column_count(); ++column) {
    for (const futu::Cell& cell : content.column_at(column)) {
      bytes += sizeof(futu::Cell);
      // Text stored inside the cell is already covered by sizeof.
      if (cell.owns_memory()) bytes += cell.as_text().size();
    }
  }
  return bytes;
}

void EarlyPushes::keep(Kept kept, std::vector<Dropped>& dropped) {
  // Refusing oversized pushes first also ends the loop below in time: once the queue is empty, the
  // total is 0 and the push fits.
  if (kept.bytes > max_bytes_) {
    dropped.push_back({std::move(kept.orderid), kept.push.kind});
    return;
  }
  while (kept_bytes_ + kept.bytes > max_bytes_) {
    Kept& oldest = kept_.front();
    kept_bytes_ -= oldest.bytes;
    dropped.push_back({std::move(oldest.orderid), oldest.push.kind});
    kept_.pop_front();
  }
  kept_bytes_ += kept.bytes;
  kept_.push_back(std::move(kept));
}

std::vector<EarlyPush> EarlyPushes::take(const std::string& orderid) {
  std::vector<EarlyPush> taken;
  // Stable on both sides: a1, b2, a3 becomes b2 | a1, a3 when taking a.
  const auto rest = std::stable_partition(
      kept_.begin(), kept_.end(),
      [&](const Kept& kept) { return kept.orderid != orderid; });
  for (auto it = rest; it != kept_.end(); ++it) {
    kept_bytes_ -= it->bytes;
    taken.push_back(std::move(it->push));
  }
  kept_.erase(rest, kept_.end());
  return taken;
}

void EarlyPushes::report(const std::vector<Dropped>& dropped) {
  for (const Dropped& push : dropped) {
    // Appended piece by piece: g++ 12 at -O3 misreads "literal" + temporary
    // as an overlapping copy (-Wrestrict).
    std::string line = "[";
    line += operation_of(push.kind);
    line += "](";
    line += push.orderid;
    line += ") dropped: the order id is not registered with this gateway";
    print_line(line);
  }
}

}  // namespace quayside
