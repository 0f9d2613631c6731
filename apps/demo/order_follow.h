// SPDX-License-Identifier: Apache-2.0
// How the demo follows an order while the broker's pushes change it on
// another thread. Every line it prints about the order, and every decision
// it takes on it, come from one reading of the order, so that the last line
// shown is the state it stopped on.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "merrow_trader/enums.h"
#include "merrow_trader/order.h"
#include "merrow_trader/value.h"

namespace demo {

// How the demo writes numbers: `v` with `decimals` digits after the point.
std::string fixed(double v, int decimals = 2);
// A number as fixed() writes it, a text as it is, anything else as "-".
std::string value_text(const merrow_trader::Value& v, int decimals = 2);

// The order's execution state, read once.
struct OrderReading {
  merrow_trader::OrderStatus status;
  merrow_trader::Value filled_quantity;
  merrow_trader::Value filled_avg_price;

  // "OrderStatus.PART_FILLED filled 109.00000 avg 18.11".
  std::string text() const;
};

// Reads the status first: a push writes it last, so the quantity and price
// read after it are at least as new as the push that set it. Any thread.
OrderReading read_order(const merrow_trader::Order& order);

struct FollowOptions {
  std::chrono::milliseconds limit;
  // Stop as soon as the order rests at the broker (SUBMITTED).
  bool until_working = false;
  std::chrono::milliseconds poll = std::chrono::milliseconds(10);
};

// Reads the order through `read` every `poll` and says "<label>: <reading>"
// whenever the reading differs from the last one said, until it is finished
// (FILLED, CANCELLED or FAILED; with until_working also SUBMITTED) or
// `limit` has passed; then it says
// "<label>: still <status> after <limit> ms" of the same reading. Caller's
// thread.
void follow(const std::string& label,
            const std::function<OrderReading()>& read,
            const FollowOptions& options,
            const std::function<void(const std::string&)>& say);

}  // namespace demo
