// SPDX-License-Identifier: Apache-2.0
// Historical bars paged from the broker process.
#include <gtest/gtest.h>

#include "broker_fixture.h"

namespace e2e {
namespace {

// Counts the broker's log lines for history requests of one code, which is how the paging test
// sees the number of pages, since the gateway hands back all the bars in one vector.
size_t history_pages(const sim_broker::BrokerProcess& broker, const std::string& code) {
  size_t n = 0;
  for (const std::string& line : broker.lines()) {
    n += line.find(": history " + code + " ") != std::string::npos;
  }
  return n;
}

TEST_F(BrokerFixture, AThousandMinuteBarsArriveOverSeveralPages) {
  start_broker();
  auto mhi = hk_future("HK.MHImain");
  quayside::FutuGateway gateway({mhi}, "futu");
  auto now = mt::DateTime::now();
  auto bars = gateway.req_historical_bars(mhi, 1000, "1Min", now);
  ASSERT_EQ(bars.size(), 1000u) << broker_output();
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].security, mhi);
    EXPECT_LE(bars[i].low.as_double(), bars[i].high.as_double());
    // The strict comparison catches a bar repeated where two pages join, as well as pages put
    // together in the wrong order.
    if (i) {
      EXPECT_LT(bars[i - 1].datetime, bars[i].datetime);
    }
  }
  EXPECT_LE(bars.back().datetime, now);
  ASSERT_TRUE(eventually([&] { return history_pages(broker(), "HK.MHImain") >= 3; }))
      << broker_output();
}

// Passes an explicitly empty session list with the daily bar size, and expects the full count with
// the first bar stamped in hour 0.
TEST_F(BrokerFixture, DailyBarsNeedOnlyAnEmptySessionList) {
  start_broker();
  auto hsi = hk_future("HK.HSImain");
  quayside::FutuGateway gateway({hsi}, "futu");
  auto bars = gateway.req_historical_bars(hsi, 100, "1Day", mt::DateTime::now(),
                                          mt::TradingSessions{});
  ASSERT_EQ(bars.size(), 100u) << broker_output();
  EXPECT_EQ(bars.front().datetime.hour(), 0);
}

}  // namespace
}  // namespace e2e
