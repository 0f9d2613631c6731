// SPDX-License-Identifier: Apache-2.0
#include "order_follow.h"

#include <cstdio>
#include <thread>

namespace demo {

namespace mt = merrow_trader;

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string value_text(const mt::Value& v, int decimals) {
  if (v.is_real() || v.is_int()) return fixed(v.as_double(), decimals);
  return v.is_text() ? v.as_text() : "-";
}

std::string OrderReading::text() const {
  return mt::to_string(status) + " filled " + value_text(filled_quantity, 5) +
         " avg " + value_text(filled_avg_price);
}

OrderReading read_order(const mt::Order& order) {
  const mt::OrderStatus status = order.status();
  return {status, order.filled_quantity(), order.filled_avg_price()};
}

namespace {

// Any other status, PART_FILLED included, keeps follow reading.
bool finished(mt::OrderStatus status) {
  return status == mt::OrderStatus::FILLED ||
         status == mt::OrderStatus::CANCELLED ||
         status == mt::OrderStatus::FAILED;
}

}  // namespace

void follow(const std::string& label,
            const std::function<OrderReading()>& read,
            const FollowOptions& options,
            const std::function<void(const std::string&)>& say) {
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  // Empty, which no reading's text is, so the first reading is always said.
  std::string last;
  for (;;) {
    const OrderReading now = read();
    // Compares the printed text, so a change too small for the printed digits is not said.
    if (const std::string line = now.text(); line != last) {
      say(label + ": " + line);
      last = line;
    }
    // Comes after the printing, so the state that ends the loop has already been said.
    if (finished(now.status)) return;
    if (options.until_working && now.status == mt::OrderStatus::SUBMITTED) {
      return;
    }
    // Tested only after a reading, so a limit of 0 ms still reads and says the order once.
    if (std::chrono::steady_clock::now() >= deadline) {
      say(label + ": still " + mt::to_string(now.status) + " after " +
          std::to_string(options.limit.count()) + " ms");
      return;
    }
    std::this_thread::sleep_for(options.poll);
  }
}

}  // namespace demo
