// SPDX-License-Identifier: Apache-2.0
// Catching up on the order and deal pushes a trade context missed while
// its connection was down.
//
// The context remembers what the pushes it delivered said: the last status
// and filled quantity of each order, and every fill id. Once restored it
// lists today's orders and fills of its accounts, and delivers, as
// ordinary pushes, every order whose status or filled quantity differs
// from the last push delivered for it (orders it never had a push for
// included), and every fill whose id it has not delivered, all in time
// order. A push it then delivers is remembered like any other, so nothing
// comes twice.
//
// Not thread-safe: the receiving thread owns it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Trd_GetOrderFillList.pb.h"
#include "Trd_GetOrderList.pb.h"
#include "futu/handlers.h"

namespace futu::detail {

// A push to hand over: the body of its Response, as OpenD would push it.
struct CaughtUpPush {
  PushKind kind;
  std::string body;
};

class DeliveredTrades {
 public:
  // An ORDER or DEAL push was handed over (one whose result failed, or
  // that does not parse, leaves nothing to remember).
  void delivered(PushKind kind, std::string_view body);

  // The pushes the lists hold that were not delivered, in time order (an
  // order's update time, a fill's time; an order before a fill of the
  // same second).
  std::vector<CaughtUpPush> missed(const std::vector<Trd_GetOrderList::S2C>& orders,
                                   const std::vector<Trd_GetOrderFillList::S2C>& fills) const;

 private:
  struct OrderState {
    int32_t status;
    double filled;
  };
  std::unordered_map<uint64_t, OrderState> orders_;
  std::unordered_set<uint64_t> fills_;
};

}  // namespace futu::detail
