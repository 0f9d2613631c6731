// SPDX-License-Identifier: Apache-2.0
// Balances and positions following the fills, for all three gateways.
#include <gtest/gtest.h>

#include "broker_fixture.h"
#include "merrow_trader/config.h"
#include "quayside/futu_crypto_gateway.h"
#include "quayside/futu_futures_gateway.h"
#include "quayside/module.h"

namespace e2e {
namespace {

using mt::Direction;
using mt::OrderStatus;
using mt::TradeMode;

// Trades against a running simulated broker and checks what the gateways then report as positions
// and balances. Each test starts the broker, builds its gateways, switches them to live trading
// and places orders through this helper, which returns once the order's status is FILLED. Account
// queries come after that wait, since an earlier one could miss the fill. The tests cover
// securities, futures, crypto, and an unlock shared between two gateways.
void fill(quayside::FutuGateway& gateway, const mt::OrderPtr& order, const BrokerFixture& f) {
  std::string id = gateway.place_order(order);
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_FALSE(id.empty()) << f.broker_output();
  ASSERT_TRUE(BrokerFixture::eventually([&] { return order->status() == OrderStatus::FILLED; }))
      << f.broker_output();
}

TEST_F(BrokerFixture, PositionsAndBalanceFollowTheFills) {
  start_broker();
  auto tencent = hk_stock("HK.00700", 100), baba = hk_stock("HK.09988", 100);
  quayside::FutuGateway gateway({tencent, baba}, "futu");
  gateway.set_trade_mode(TradeMode::LIVETRADE);
  auto before = gateway.get_broker_balance();
  ASSERT_TRUE(before);
  // The order counts lots: 3 lots of 100 are the 300 shares expected below.
  fill(gateway, market_order(tencent, 3), *this);
  fill(gateway, market_order(baba, 2, Direction::SHORT), *this);

  auto positions = gateway.get_all_broker_positions();
  ASSERT_TRUE(positions);
  ASSERT_EQ(positions->size(), 2u);
  auto long_tencent = gateway.get_broker_position(tencent, Direction::LONG);
  ASSERT_TRUE(long_tencent);
  EXPECT_EQ(long_tencent->quantity.as_double(), 300.0);  // the broker counts shares here
  EXPECT_GT(long_tencent->holding_price.as_double(), 0.0);
  auto short_baba = gateway.get_broker_position(baba, Direction::SHORT);
  ASSERT_TRUE(short_baba);
  // A short position reports a positive quantity, 2 lots of 100; the side shows in the direction
  // asked for.
  EXPECT_EQ(short_baba->quantity.as_double(), 200.0);
  EXPECT_FALSE(gateway.get_broker_position(tencent, Direction::SHORT));

  auto after = gateway.get_broker_balance();
  ASSERT_TRUE(after);
  // One order buys and the other sells, so the test asks for a change in cash, not for its sign.
  EXPECT_NE(after->cash.as_double(), before->cash.as_double());
  EXPECT_TRUE(after->max_power_short.is_real());
  EXPECT_TRUE(after->net_cash_power.is_real());

  // The simulated account is another account.
  gateway.set_trade_mode(TradeMode::SIMULATE);
  auto simulated = gateway.get_all_broker_positions();
  // The query must succeed and then be empty; a failed query would not count as having no
  // positions.
  ASSERT_TRUE(simulated);
  EXPECT_TRUE(simulated->empty());
}

TEST_F(BrokerFixture, FuturesPositionsComeBackUnderTheMainContract) {
  start_broker();
  auto mhi = hk_future("HK.MHImain");
  quayside::FutuFuturesGateway gateway({mhi}, "futu_futures");
  gateway.set_trade_mode(TradeMode::LIVETRADE);
  fill(gateway, market_order(mhi, 2), *this);
  // The order was placed for the main contract, but the broker's output must name the 2406 month.
  // The position is then asked for by the main contract again.
  EXPECT_TRUE(broker().wait_for_line("HK.MHI2406 at market", kWaitLimit)) << broker_output();
  auto position = gateway.get_broker_position(mhi, Direction::LONG);
  ASSERT_TRUE(position) << broker_output();
  EXPECT_EQ(position->quantity.as_double(), 2.0);
}

TEST_F(BrokerFixture, CryptoQuantitiesStayFractional) {
  start_broker();
  auto btc = crypto_pair("CC.BTCUSD");
  quayside::FutuCryptoGateway gateway({btc}, "futu_crypto");
  gateway.set_trade_mode(TradeMode::LIVETRADE);
  auto order = market_order(btc, 0.123456);
  fill(gateway, order, *this);
  // The quantity is held to five decimals, so 0.123456 is filled as 0.12346, and the position
  // shows the same figure.
  EXPECT_DOUBLE_EQ(order->filled_quantity().as_double(), 0.12346);
  auto position = gateway.get_broker_position(btc, Direction::LONG);
  ASSERT_TRUE(position);
  EXPECT_DOUBLE_EQ(position->quantity.as_double(), 0.12346);
  auto balance = gateway.get_broker_balance();
  ASSERT_TRUE(balance);
  EXPECT_EQ(balance->max_power_short.as_int(), -1);  // the broker's "N/A"
}

// OpenD's unlock holds for the whole process: once one gateway's context
// unlocked, another trades in the real account although its own unlock,
// with a wrong password, was refused.
TEST_F(BrokerFixture, OneUnlockHoldsForEveryConnectionOfTheBroker) {
  start_broker();
  // Replaces the entry that start_broker filled with the right password, so it must come after
  // that call; the other two entries stay as they were.
  mt::config::set_gateway("Futufutures",
                          mt::GatewayEntry{{"host", mt::Value("127.0.0.1")},
                                           {"port", mt::Value(broker().port())},
                                           {"pwd_unlock", mt::Value("not-the-password")}});
  quayside::load_module();  // the gateways read the values the module took
  auto tencent = hk_stock("HK.00700", 100);
  auto mhi = hk_future("HK.MHImain");
  quayside::FutuGateway securities({tencent}, "futu");
  securities.set_trade_mode(TradeMode::LIVETRADE);
  // The securities gateway trades first, which shows that its unlock has gone through before the
  // futures gateway tries its own.
  fill(securities, market_order(tencent, 1), *this);
  quayside::FutuFuturesGateway futures({mhi}, "futu_futures");
  futures.set_trade_mode(TradeMode::LIVETRADE);
  // Waiting for the refusal proves that the wrong password was tried, so the fill below cannot
  // come from an unlock by the futures gateway itself.
  ASSERT_TRUE(broker().wait_for_line("unlock refused: wrong password", kWaitLimit))
      << broker_output();
  fill(futures, market_order(mhi, 1), *this);
  EXPECT_TRUE(futures.get_broker_position(mhi, Direction::LONG)) << broker_output();
}

}  // namespace
}  // namespace e2e
