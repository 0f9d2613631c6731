// SPDX-License-Identifier: Apache-2.0
// A fixture for end-to-end tests: each test starts its own futu_sim_broker
// process on a free loopback port, with a random trade-unlock password in
// its environment, and points the gateway configuration at it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broker_process.h"
#include "merrow_trader/order.h"
#include "merrow_trader/security.h"
#include "quayside/futu_gateway.h"

namespace e2e {

namespace mt = merrow_trader;

// Long enough for any step the broker takes; a wait that runs into it is a
// failure, not slowness.
inline constexpr std::chrono::milliseconds kWaitLimit{15000};

class BrokerFixture : public ::testing::Test {
 public:
  // True once `done` holds; false after kWaitLimit. Polls.
  static bool eventually(const std::function<bool()>& done);

  // Every line the broker printed, joined, for failure messages.
  std::string broker_output() const;

 protected:
  // The SDK's own request limits count across every broker of the process,
  // as they would against one OpenD: off, so that no test is slowed by the
  // placements of the tests before it (a test about them turns them on).
  BrokerFixture() { ::setenv("FUTU_SDK_REQUEST_LIMITS", "off", 1); }

  // Starts the broker with `extra_args` (after --port 0) and configures the
  // "Futu", "Futufutures" and "Futucrypto" entries with its port and
  // `gateway_password` (the broker's own password when empty).
  void start_broker(std::vector<std::string> extra_args = {},
                    std::string gateway_password = "");
  void TearDown() override;

  sim_broker::BrokerProcess& broker() { return *broker_; }
  const std::string& password() const { return password_; }

  std::unique_ptr<sim_broker::BrokerProcess> broker_;
  std::string password_;
};

mt::SecurityPtr hk_stock(const std::string& code, int lot_size);
// A Hong Kong futures main contract expiring on 2024-06-27 (month 2406).
mt::SecurityPtr hk_future(const std::string& code);
mt::SecurityPtr crypto_pair(const std::string& code);

mt::OrderPtr market_order(const mt::SecurityPtr& security, double quantity,
                          mt::Direction direction = mt::Direction::LONG);
mt::OrderPtr limit_order(const mt::SecurityPtr& security, double quantity, double price,
                         mt::Direction direction = mt::Direction::LONG);

// The deals of `orderid` in the gateway's deals container.
std::vector<std::shared_ptr<const mt::Deal>> deals_of(mt::BaseGateway& gateway,
                                                      const std::string& orderid);

}  // namespace e2e
