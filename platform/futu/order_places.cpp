// SPDX-License-Identifier: Apache-2.0
#include "order_places.h"

#include "Trd_PlaceOrder.pb.h"
#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "decoding.h"
#include "futu_opend/codes.h"

namespace futu::detail {
namespace {

// The successful Response in `body`, or none.
template <class Response>
std::optional<Response> succeeded(std::string_view body) {
  Response response;
  // Without a header there is no account or market to learn, so such a reply counts as none.
  if (!parsed_success(body, response) || !response.s2c().has_header()) return std::nullopt;
  return response;
}

}  // namespace

OrderPlaces::OrderPlaces(size_t max_orders) : max_orders_(max_orders) {}

void OrderPlaces::learn_from_placement(std::string_view body) {
  const auto reply = succeeded<Trd_PlaceOrder::Response>(body);
  if (reply && reply->s2c().has_orderid()) remember(reply->s2c().orderid(), reply->s2c().header());
}

void OrderPlaces::learn_from_push(PushKind kind, std::string_view body) {
  if (kind == PushKind::ORDER) {
    const auto push = succeeded<Trd_UpdateOrder::Response>(body);
    if (push && push->s2c().order().has_orderid()) {
      remember(push->s2c().order().orderid(), push->s2c().header());
    }
  } else if (kind == PushKind::DEAL) {
    const auto push = succeeded<Trd_UpdateOrderFill::Response>(body);
    if (push && push->s2c().orderfill().has_orderid()) {
      remember(push->s2c().orderfill().orderid(), push->s2c().header());
    }
  }
}

std::optional<TradeTarget> OrderPlaces::find(const std::string& order_id, TrdEnv env) const {
  // An id such as "1x" is no decimal number and can match no key, so it is turned away before the
  // lock is taken.
  const std::optional<uint64_t> id = decimal_id(order_id);
  if (!id) return std::nullopt;
  std::lock_guard lock(mu_);
  const auto found = places_.find(*id);
  // The map is keyed by the number alone, so the environment has to be compared separately.
  if (found == places_.end() || found->second.env != env) return std::nullopt;
  return found->second;
}

// Both learning methods end here. It keeps places_ and heard_ in step: an id in the map stands in
// the deque exactly once, which is what lets the deque's size bound the map.
void OrderPlaces::remember(uint64_t order_id, const Trd_Common::TrdHeader& header) {
  const auto env = opend::from_number<TrdEnv>(header.trdenv());
  if (!env || !header.has_accid() || !header.has_trdmarket()) return;
  const TradeTarget place{*env, AccountChoice{header.accid(), header.trdmarket()}};
  std::lock_guard lock(mu_);
  // For a known order the new place is stored but its age stays. Queueing the id again would let
  // its older entry erase a place that a later entry still names.
  if (!places_.insert_or_assign(order_id, place).second) return;
  heard_.push_back(order_id);
  // With a limit of 2 and orders 1 and 3 kept, order 5 makes three, and 1 leaves both containers.
  if (heard_.size() > max_orders_) {
    places_.erase(heard_.front());
    heard_.pop_front();
  }
}

}  // namespace futu::detail
