// SPDX-License-Identifier: Apache-2.0
//
// Where each order a trade context has heard of lives: the account and
// market the broker placed it on, learned from the placement's reply and
// from the order's pushes and fills. A request about an existing order
// (a cancellation, a change) goes there, since the account rule picks an
// account by the code's market and such a request carries no code. An
// order not heard of, or asked about in another environment, is left to
// the account rule.
//
// At most kMaxOrders orders are kept; past that the one heard of longest
// ago is forgotten (a request about it then follows the account rule).
// Thread-safe: placements are read on callers' threads, pushes on the
// receiving thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Trd_Common.pb.h"
#include "futu/handlers.h"
#include "requests.h"

namespace futu::detail {

class OrderPlaces {
 public:
  // Some megabytes: a day of a busy account's orders.
  static constexpr size_t kMaxOrders = 1 << 16;

  explicit OrderPlaces(size_t max_orders = kMaxOrders);

  // The place of a successful Trd_PlaceOrder reply's order; nothing for a
  // body that is no such reply.
  void learn_from_placement(std::string_view body);
  // The place of the order an order push (Trd_UpdateOrder) or a fill push
  // (Trd_UpdateOrderFill) names; nothing for another kind or a push that
  // does not parse or failed.
  void learn_from_push(PushKind kind, std::string_view body);

  // Where the order `order_id` lives, when it was heard of in `env`.
  std::optional<TradeTarget> find(const std::string& order_id, TrdEnv env) const;

 private:
  void remember(uint64_t order_id, const Trd_Common::TrdHeader& header);

  const size_t max_orders_;
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, TradeTarget> places_;
  std::deque<uint64_t> heard_;  // first heard of first
};

}  // namespace futu::detail
