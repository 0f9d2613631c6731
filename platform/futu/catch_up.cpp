// SPDX-License-Identifier: Apache-2.0
#include "catch_up.h"

#include <algorithm>

#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "decoding.h"

namespace futu::detail {

namespace {

// Remembers what order and fill pushes reported and, given order and fill lists, builds the pushes
// that were missed. delivered() keeps the last status and filled quantity by order id, and the ids
// of fills; missed() compares the lists with that record and wraps what is new as serialized push
// bodies. This type holds a push with its sort key until all are put in time order.
struct Timed {
  std::string time;  // "YYYY-MM-DD HH:MM:SS[.mmm]": sorts as text
  int rank;          // orders before fills at one time
  CaughtUpPush push;
};

}  // namespace

void DeliveredTrades::delivered(PushKind kind, std::string_view body) {
  if (kind == PushKind::ORDER) {
    Trd_UpdateOrder::Response push;
    if (!parsed_success(body, push) || !push.s2c().has_order()) return;
    const Trd_Common::Order& order = push.s2c().order();
    orders_[order.orderid()] = {order.orderstatus(), order.fillqty()};
  } else if (kind == PushKind::DEAL) {
    Trd_UpdateOrderFill::Response push;
    if (!parsed_success(body, push) || !push.s2c().has_orderfill()) return;
    fills_.insert(push.s2c().orderfill().fillid());
  }
}

// Records nothing itself: the same lists give the same pushes again until delivered() has been
// told of them.
std::vector<CaughtUpPush> DeliveredTrades::missed(
    const std::vector<Trd_GetOrderList::S2C>& orders,
    const std::vector<Trd_GetOrderFillList::S2C>& fills) const {
  std::vector<Timed> timed;
  // An order or fill in two lists (an account asked for each of its
  // markets) is one.
  std::unordered_set<uint64_t> taken_orders, taken_fills;
  for (const auto& list : orders) {
    for (const Trd_Common::Order& order : list.orderlist()) {
      // The first list holding an order wins, so its header goes into the push.
      if (!taken_orders.insert(order.orderid()).second) continue;
      const auto seen = orders_.find(order.orderid());
      // Either difference makes the order count as missed: same status but 100 filled when last
      // delivered and 200 in the list gives a push.
      if (seen != orders_.end() && seen->second.status == order.orderstatus() &&
          seen->second.filled == order.fillqty()) {
        continue;
      }
      Trd_UpdateOrder::Response push;
      push.set_rettype(0);
      *push.mutable_s2c()->mutable_header() = list.header();
      *push.mutable_s2c()->mutable_order() = order;
      timed.push_back({order.has_updatetime() ? order.updatetime() : order.createtime(), 0,
                       {PushKind::ORDER, push.SerializePartialAsString()}});
    }
  }
  for (const auto& list : fills) {
    for (const Trd_Common::OrderFill& fill : list.orderfilllist()) {
      // A fill is compared by id alone, unlike an order.
      if (fills_.count(fill.fillid()) || !taken_fills.insert(fill.fillid()).second) continue;
      Trd_UpdateOrderFill::Response push;
      push.set_rettype(0);
      *push.mutable_s2c()->mutable_header() = list.header();
      *push.mutable_s2c()->mutable_orderfill() = fill;
      timed.push_back({fill.createtime(), 1, {PushKind::DEAL, push.SerializePartialAsString()}});
    }
  }
  // Entries equal in time and rank keep the order of the lists.
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
    return a.time != b.time ? a.time < b.time : a.rank < b.rank;
  });
  std::vector<CaughtUpPush> pushes;
  pushes.reserve(timed.size());
  for (Timed& t : timed) pushes.push_back(std::move(t.push));
  return pushes;
}

}  // namespace futu::detail
