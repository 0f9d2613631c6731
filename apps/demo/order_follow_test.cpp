// SPDX-License-Identifier: Apache-2.0
// Following an order: each line, and each decision to stop, from one
// reading, so that the last line is the state the order stopped on.
#include "order_follow.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace demo {
namespace {

namespace mt = merrow_trader;
using ::testing::ElementsAreArray;
using Status = mt::OrderStatus;
using namespace std::chrono_literals;

OrderReading reading(Status status, double filled = 0.0) {
  return {status, filled, filled > 0 ? mt::Value(320.5) : mt::Value(0.0)};
}

TEST(FollowTest, EveryLineAndEveryStopComeFromOneReading) {
  struct Case {
    const char* name;
    std::vector<OrderReading> readings;  // the order as each read finds it
    bool until_working;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // The broker's cancellation lands right after the first reading: a
      // second reading taken to decide would stop on it with the first
      // still the last line shown.
      {"cancelled",
       {reading(Status::SUBMITTED), reading(Status::CANCELLED)},
       false,
       {"o: OrderStatus.SUBMITTED filled 0.00000 avg 0.00",
        "o: OrderStatus.CANCELLED filled 0.00000 avg 0.00"}},
      {"filled in parts",
       {reading(Status::SUBMITTED), reading(Status::PART_FILLED, 1.0),
        reading(Status::PART_FILLED, 1.0), reading(Status::FILLED, 2.0)},
       false,
       {"o: OrderStatus.SUBMITTED filled 0.00000 avg 0.00",
        "o: OrderStatus.PART_FILLED filled 1.00000 avg 320.50",
        "o: OrderStatus.FILLED filled 2.00000 avg 320.50"}},
      {"working",
       {reading(Status::UNKNOWN), reading(Status::SUBMITTED)},
       true,
       {"o: OrderStatus.UNKNOWN filled 0.00000 avg 0.00",
        "o: OrderStatus.SUBMITTED filled 0.00000 avg 0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t reads = 0;
    std::vector<std::string> said;
    follow(
        "o",
        [&] {
          // Past the script the order stays as the last reading left it.
          const size_t at = std::min(reads++, c.readings.size() - 1);
          return c.readings[at];
        },
        {.limit = 5s, .until_working = c.until_working, .poll = 0ms},
        [&](const std::string& line) { said.push_back(line); });
    EXPECT_THAT(said, ElementsAreArray(c.lines));
    EXPECT_EQ(reads, c.readings.size());
  }
}

TEST(FollowTest, AtTheLimitItSaysTheStateOfTheSameReading) {
  std::vector<std::string> said;
  follow(
      "o", [] { return reading(Status::SUBMITTED); }, {.limit = 0ms},
      [&](const std::string& line) { said.push_back(line); });
  EXPECT_THAT(said, ElementsAreArray({
                        "o: OrderStatus.SUBMITTED filled 0.00000 avg 0.00",
                        "o: still OrderStatus.SUBMITTED after 0 ms",
                    }));
}

TEST(FollowTest, AReadingTakesTheOrdersFieldsAsTheyStand) {
  mt::Order order(mt::Order::Fields{.security = nullptr,
                                    .price = 70.0,
                                    .quantity = 5.0,
                                    .direction = mt::Direction::LONG,
                                    .offset = mt::Offset::NONE,
                                    .order_type = mt::OrderType::LIMIT,
                                    .status = Status::SUBMITTED,
                                    .create_time = mt::DateTime::now()});
  order.set_filled_quantity(5.0);
  order.set_filled_avg_price(70.25);
  order.set_status(Status::FILLED);
  EXPECT_EQ(read_order(order).text(),
            "OrderStatus.FILLED filled 5.00000 avg 70.25");
}

}  // namespace
}  // namespace demo
