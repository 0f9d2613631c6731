// SPDX-License-Identifier: Apache-2.0
// The trade-unlock password reaches no output: not the demo's, not the
// simulated broker's (standard error included), not even after a wrong
// password has been tried. The simulated broker listens on loopback unless
// told otherwise, refuses real-account orders before a successful unlock
// and refuses a wrong password; as OpenD, it holds an unlock for every
// connection of the process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker_process.h"
#include "futu/context.h"
#include "run_to_end.h"
#include "sim_broker.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
using test_support::Finished;
using test_support::run_to_end;

constexpr const char* kPassword = "Quay-7c1e-secret";
constexpr const char* kWrongPassword = "Wrong-94ab-guess";

// The simulated broker with its standard error joined to the standard
// output that BrokerProcess reads, so that every line it writes is seen.
std::unique_ptr<sim_broker::BrokerProcess> broker_with_all_output(
    std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", SIM_BROKER_PATH};
  shell.insert(shell.end(), args.begin(), args.end());
  return std::make_unique<sim_broker::BrokerProcess>(sim_broker::BrokerProcess::Launch{
      "/bin/sh", std::move(shell), std::move(env), nullptr, 15000ms});
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

futu::PlaceOrderArgs real_order() {
  return {190.0, 1, "US.AAPL", futu::TrdSide::BUY, futu::OrderType::NORMAL, futu::TrdEnv::REAL};
}

// The local address, as /proc/net/tcp writes it ("0100007F" for
// 127.0.0.1), of the IPv4 socket listening on `port`; empty when none.
std::string listening_address(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted) {
      return local.substr(0, colon);
    }
  }
  return "";
}

TEST(SecurityTest, TheBrokerRefusesRealOrdersBeforeUnlockAndAWrongPassword) {
  auto broker = broker_with_all_output({"--port", "0"}, {{"FUTU_SIM_UNLOCK_PWD", kPassword}});
  futu::OpenSecTradeContext ctx({"127.0.0.1", broker->port()});
  futu::OpenSecTradeContext other({"127.0.0.1", broker->port()});

  futu::TableReply before_unlock = ctx.place_order(real_order());
  EXPECT_NE(before_unlock.ret, futu::RET_OK);
  EXPECT_NE(before_unlock.error.find("needs unlock_trade first"), std::string::npos)
      << before_unlock.error;
  futu::PlaceOrderArgs simulated = real_order();
  simulated.trd_env = futu::TrdEnv::SIMULATE;
  EXPECT_EQ(ctx.place_order(simulated).ret, futu::RET_OK) << "the simulated account needs no unlock";

  futu::MessageReply wrong = ctx.unlock_trade(kWrongPassword);
  EXPECT_NE(wrong.ret, futu::RET_OK);
  EXPECT_NE(ctx.place_order(real_order()).ret, futu::RET_OK);
  // After a failure the next attempt waits, a second after the first and
  // twice as long after the next: until then even the right password is
  // turned away, so that passwords cannot be tried at speed.
  futu::MessageReply too_soon = ctx.unlock_trade(kPassword);
  EXPECT_NE(too_soon.ret, futu::RET_OK);
  EXPECT_NE(too_soon.message.find("too many failed attempts"), std::string::npos)
      << too_soon.message;
  std::this_thread::sleep_for(1100ms);
  EXPECT_NE(ctx.unlock_trade("").ret, futu::RET_OK);
  std::this_thread::sleep_for(2100ms);

  EXPECT_NE(other.place_order(real_order()).ret, futu::RET_OK);
  EXPECT_EQ(ctx.unlock_trade(kPassword).ret, futu::RET_OK);
  EXPECT_EQ(ctx.place_order(real_order()).ret, futu::RET_OK);
  // An unlock holds for the whole OpenD process.
  EXPECT_EQ(other.place_order(real_order()).ret, futu::RET_OK);

  ctx.close();
  other.close();
  broker->terminate(10s);
  const std::string printed = joined(broker->lines());
  EXPECT_EQ(printed.find(kPassword), std::string::npos) << printed;
  EXPECT_EQ(printed.find(kWrongPassword), std::string::npos) << printed;
  EXPECT_NE(printed.find("wrong password"), std::string::npos) << printed;
}

TEST(SecurityTest, ABrokerWithoutAPasswordRefusesEveryUnlock) {
  // An empty variable configures no password, whatever this process has.
  auto broker = broker_with_all_output({"--port", "0"}, {{"FUTU_SIM_UNLOCK_PWD", ""}});
  futu::OpenSecTradeContext ctx({"127.0.0.1", broker->port()});
  EXPECT_NE(ctx.unlock_trade("").ret, futu::RET_OK);
  EXPECT_NE(ctx.unlock_trade(kPassword).ret, futu::RET_OK);
  EXPECT_NE(ctx.place_order(real_order()).ret, futu::RET_OK);
}

TEST(SecurityTest, APasswordFileIsNotShownEither) {
  const std::string path = ::testing::TempDir() + "/reliability_unlock_pwd";
  std::ofstream(path) << kPassword << "\n";
  auto broker = broker_with_all_output({"--port", "0", "--pwd-file", path}, {});
  futu::OpenSecTradeContext ctx({"127.0.0.1", broker->port()});
  EXPECT_EQ(ctx.unlock_trade(kPassword).ret, futu::RET_OK);
  EXPECT_NE(ctx.unlock_trade(kWrongPassword).ret, futu::RET_OK);
  ctx.close();
  broker->terminate(10s);
  const std::string printed = joined(broker->lines());
  EXPECT_EQ(printed.find(kPassword), std::string::npos) << printed;
  EXPECT_EQ(printed.find(kWrongPassword), std::string::npos) << printed;
  std::remove(path.c_str());
}

TEST(SecurityTest, TheBrokerListensOnLoopbackUnlessToldOtherwise) {
  {
    auto broker = broker_with_all_output({"--port", "0"}, {});
    EXPECT_EQ(listening_address(broker->port()), "0100007F");
  }
  Finished refused = run_to_end({SIM_BROKER_PATH, "--host", "0.0.0.0", "--port", "0"}, {}, 30s);
  ASSERT_TRUE(refused.status);
  EXPECT_TRUE(WIFEXITED(*refused.status) && WEXITSTATUS(*refused.status) != 0);
  EXPECT_NE(refused.output.find("not a loopback address"), std::string::npos) << refused.output;
  {
    auto told = broker_with_all_output({"--host", "0.0.0.0", "--allow-remote", "--port", "0"}, {});
    EXPECT_EQ(listening_address(told->port()), "00000000");
  }
}

#ifdef DEMO_PATH
TEST(SecurityTest, TheDemoNeverShowsThePassword) {
  auto broker = broker_with_all_output({"--port", "0", "--push-rate", "20"},
                                       {{"FUTU_SIM_UNLOCK_PWD", kPassword}});
  // No Wine on the demo's PATH: the Wheelhouse round is skipped, and it
  // has no password to show anyway.
  Finished demo = run_to_end(
      {DEMO_PATH, "--host", "127.0.0.1", "--port", std::to_string(broker->port())},
      {{"FUTU_SIM_UNLOCK_PWD", kPassword}, {"PATH", "/nonexistent"}}, 300s);
  ASSERT_TRUE(demo.status) << "the demo did not finish:\n" << demo.output;
  EXPECT_TRUE(WIFEXITED(*demo.status) && WEXITSTATUS(*demo.status) == 0) << demo.output;
  // The unlock really happened, with the password in hand, and the demo
  // went on to its cancellation, which the gateway reads as CANCELLED.
  EXPECT_NE(demo.output.find("unlock success"), std::string::npos) << demo.output;
  EXPECT_TRUE(std::regex_search(
      demo.output, std::regex("limit order [0-9]+: OrderStatus\\.CANCELLED filled 0\\.00000")))
      << demo.output;
  EXPECT_EQ(demo.output.find(kPassword), std::string::npos) << demo.output;
  broker->terminate(10s);
  const std::string printed = joined(broker->lines());
  EXPECT_NE(printed.find("trading unlocked"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(kPassword), std::string::npos) << printed;
}
#endif

}  // namespace
}  // namespace reliability
