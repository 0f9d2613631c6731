// SPDX-License-Identifier: Apache-2.0
// The gateway and a broker process that requires protocol encryption, as
// OpenD on another machine does: both hold the same RSA key file, made for
// the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "broker_fixture.h"
#include "merrow_trader/errors.h"
#include "test_keys.h"

namespace e2e {
namespace {

using mt::OrderStatus;

// Opens gateways against a broker started with or without an RSA key file and judges the outcome
// from both ends: what the gateway receives or throws, and what the broker logs. The gateway takes
// its key from an environment variable, so a test sets it before constructing the gateway. That
// variable belongs to the whole process, which is why TearDown clears it. Refusal cases open a
// short-lived gateway and compare the text of its ValueError.
constexpr const char* kKeySetting = "FUTU_SDK_RSA_KEY_FILE";

class EncryptedTest : public BrokerFixture {
 protected:
  void TearDown() override {
    ::unsetenv(kKeySetting);
    BrokerFixture::TearDown();
  }
  // The gateway's SDK reads the key file from its setting.
  void gateway_key(const std::string& path) { ::setenv(kKeySetting, path.c_str(), 1); }
  // The text of the subscription refusal a gateway opened now meets.
  std::string refusal() {
    // Only ValueError becomes text. An empty return means the gateway opened and closed normally,
    // so a comparison with an expected message then fails.
    try {
      quayside::FutuGateway gateway({hk_stock("HK.00700", 100)}, "futu");
      gateway.close();
    } catch (const mt::ValueError& e) {
      return e.what();
    }
    return "";
  }
  std::string peer() const { return "127.0.0.1:" + std::to_string(broker_->port()); }

  // Must stay declared before key_, whose initializer writes the key file into this directory;
  // members are initialized in declaration order.
  opend::testing::TempDir dir_;
  const std::string key_ = opend::testing::write_test_key(dir_.file("opend.pem"));
};

TEST_F(EncryptedTest, QuotesAnOrderItsCancelAndHistoryTravelEncrypted) {
  start_broker({"--rsa-key-file", key_});
  gateway_key(key_);
  auto tencent = hk_stock("HK.00700", 100);
  auto mhi = hk_future("HK.MHImain");
  quayside::FutuGateway gateway({tencent, mhi}, "futu");
  gateway.set_trade_mode(mt::TradeMode::SIMULATE);
  // Both values have to arrive over the encrypted quote connection, so a successful construction
  // alone is not enough.
  ASSERT_TRUE(eventually([&] {
    return gateway.quote.get(tencent) != nullptr && gateway.orderbook.get(tencent) != nullptr;
  })) << broker_output();

  auto order = limit_order(tencent, 1, 300.0);  // far below the market
  const std::string id = gateway.place_order(order);
  ASSERT_FALSE(id.empty()) << broker_output();
  // The cancel is sent only after the broker has logged the order, so it meets an order the broker
  // already holds.
  ASSERT_TRUE(broker().wait_for_line("order " + id + " placed", kWaitLimit));
  gateway.cancel_order(id);
  ASSERT_TRUE(eventually([&] { return order->status() == OrderStatus::CANCELLED; }))
      << broker_output();

  const auto bars = gateway.req_historical_bars(mhi, 600, "1Min", mt::DateTime::now());
  EXPECT_EQ(bars.size(), 600u) << broker_output();
  gateway.close();
  // Each matching line adds one, since the bool converts to 0 or 1.
  size_t encrypted = 0;
  for (const std::string& line : broker().lines()) {
    encrypted += line.find(" opened from ") != std::string::npos &&
                 line.find(", encrypted") != std::string::npos;
  }
  EXPECT_EQ(encrypted, 2u) << broker_output();  // the quote and the trade context
}

TEST_F(EncryptedTest, AMissingOrForeignKeyOnEitherSideIsNamed) {
  const std::string other = opend::testing::write_test_key(dir_.file("other.pem"));
  // No key is set for the gateway yet, so its first attempt is a plain one.
  start_broker({"--rsa-key-file", key_});
  EXPECT_EQ(refusal(), "Subscription Error: OpenD at " + peer() +
                           " wants encryption: set FUTU_SDK_RSA_KEY_FILE to the key file OpenD "
                           "uses");
  EXPECT_TRUE(broker().wait_for_line("a plain InitConnect, but this broker requires encryption",
                                     kWaitLimit));

  gateway_key(other);
  EXPECT_EQ(refusal(), "Subscription Error: OpenD at " + peer() +
                           " closed the connection during the encrypted InitConnect: it has no "
                           "RSA key, or another one than the key file of FUTU_SDK_RSA_KEY_FILE (" +
                           other + ")");
  EXPECT_TRUE(broker().wait_for_line("RSA body does not decrypt with the key", kWaitLimit));

  // The gateway's setting still names the other key, so it begins encrypted against a broker that
  // has none.
  start_broker();  // plain
  EXPECT_NE(refusal().find("closed the connection during the encrypted InitConnect"),
            std::string::npos);
  EXPECT_TRUE(broker().wait_for_line("this broker does not encrypt", kWaitLimit));
}

TEST_F(EncryptedTest, AKeyFileThatCannotServeIsRefusedBeforeConnecting) {
  start_broker({"--rsa-key-file", key_});
  gateway_key(dir_.file("missing.pem"));
  EXPECT_EQ(refusal(), "Subscription Error: RSA key file " + dir_.file("missing.pem") +
                           " cannot be opened: No such file or directory");
  for (const std::string& line : broker().lines()) {
    EXPECT_EQ(line.find("connection from"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace e2e
