// SPDX-License-Identifier: Apache-2.0
#include "broker_fixture.h"

#include <random>
#include <thread>

#include "futu_opend/digest.h"
#include "merrow_trader/config.h"
#include "quayside/module.h"

namespace e2e {
namespace {

// Starts and stops the simulated broker for a test and builds the securities and orders that tests
// trade with. start_broker draws a password, launches the process with it, writes the gateway
// entries and loads the module, in that order, because each step uses what the one before it
// produced. TearDown searches the broker's output for that password before it lets the process go.
// The free functions at the end depend on no fixture state.
std::string random_password() {
  std::random_device rd;
  std::string pw;
  const char* alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // 57 is the length of the alphabet, 25 lower-case letters, 24 capitals and 8 digits, and must
  // change with it.
  for (int i = 0; i < 20; ++i) pw += alphabet[rd() % 57];
  return pw;
}

}  // namespace

void BrokerFixture::start_broker(std::vector<std::string> extra_args,
                                 std::string gateway_password) {
  password_ = random_password();
  // Port 0 asks the system for a free port; the number it chose is read back from the process
  // below.
  std::vector<std::string> args = {"--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  broker_ = std::make_unique<sim_broker::BrokerProcess>(sim_broker::BrokerProcess::Launch{
      SIM_BROKER_PATH, args, {{"FUTU_SIM_UNLOCK_PWD", password_}}, nullptr, kWaitLimit});
  std::string pw = gateway_password.empty() ? password_ : gateway_password;
  for (const char* name : {"Futu", "Futufutures", "Futucrypto"}) {
    mt::config::set_gateway(name, mt::GatewayEntry{{"host", mt::Value("127.0.0.1")},
                                                    {"port", mt::Value(broker_->port())},
                                                    {"pwd_unlock", mt::Value(pw)}});
  }
  mt::config::set_time_step(60000);
  // Must follow the configuration calls, as the module takes its values when it is loaded.
  quayside::load_module();
}

void BrokerFixture::TearDown() {
  // A test that started no broker has no output to search.
  if (!broker_) return;
  const std::string digest = opend::md5_hex(password_);  // what the unlock sends
  for (const std::string& line : broker_->lines()) {
    EXPECT_EQ(line.find(password_), std::string::npos) << "the broker printed the password";
    EXPECT_EQ(line.find(digest), std::string::npos) << "the broker printed its MD5";
  }
  // Comes last because the loop above still reads lines from the process object.
  broker_.reset();
}

bool BrokerFixture::eventually(const std::function<bool()>& done) {
  // A steady clock keeps the limit right even if the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  // The condition is tested before the deadline, so it is tried at least once and again after the
  // last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string BrokerFixture::broker_output() const {
  std::string out;
  // Without a broker the result is empty, so a failure message can call this at any time.
  if (broker_) {
    for (const std::string& line : broker_->lines()) out += "  broker| " + line + "\n";
  }
  return out;
}

mt::SecurityPtr hk_stock(const std::string& code, int lot_size) {
  return std::make_shared<mt::Stock>(mt::Security::Fields{code, code, lot_size, mt::Exchange::SEHK});
}

mt::SecurityPtr hk_future(const std::string& code) {
  return std::make_shared<mt::Futures>(mt::Security::Fields{code, code, 1, mt::Exchange::HKFE},
                                       "20240627");
}

mt::SecurityPtr crypto_pair(const std::string& code) {
  return std::make_shared<mt::Commodity>(
      mt::Security::Fields{code, code, 1, mt::Exchange::CRYPTO});
}

mt::OrderPtr market_order(const mt::SecurityPtr& security, double quantity,
                          mt::Direction direction) {
  // A market order carries no price of its own, so the price field is 0.0; limit_order fills it.
  return std::make_shared<mt::Order>(mt::Order::Fields{
      security, 0.0, quantity, direction, mt::Offset::NONE, mt::OrderType::MARKET,
      mt::OrderStatus::UNKNOWN, mt::DateTime::now()});
}

mt::OrderPtr limit_order(const mt::SecurityPtr& security, double quantity, double price,
                         mt::Direction direction) {
  return std::make_shared<mt::Order>(mt::Order::Fields{
      security, price, quantity, direction, mt::Offset::NONE, mt::OrderType::LIMIT,
      mt::OrderStatus::UNKNOWN, mt::DateTime::now()});
}

// Gives an empty vector when no deal matches; the deals are shared with the gateway, not copied.
std::vector<std::shared_ptr<const mt::Deal>> deals_of(mt::BaseGateway& gateway,
                                                      const std::string& orderid) {
  std::vector<std::shared_ptr<const mt::Deal>> out;
  for (const auto& d : gateway.deals.values()) {
    if (d->orderid == orderid) out.push_back(d);
  }
  return out;
}

}  // namespace e2e
