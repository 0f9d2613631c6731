// SPDX-License-Identifier: Apache-2.0
// The broker a test starts goes when the test's process goes, however it
// ends: a broker left behind would hold the test's output open, and the
// test runner would wait for it until its time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "broker_fixture.h"
#include "run_to_end.h"

namespace e2e {
namespace {

constexpr const char* kChildMarker = "QUAYSIDE_BROKER_PROCESS_CHILD";
constexpr std::string_view kPidLine = "broker pid ";

pid_t broker_pid(const std::string& output) {
  const size_t at = output.find(kPidLine);
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + kPidLine.size());
}

TEST(BrokerProcessTest, TheBrokerEndsWithTheProcessThatStartedIt) {
  // This test program again, with only the child's test selected; its
  // output ends only once every writer of it (the broker too) has gone.
  const test_support::Finished child = test_support::run_to_end(
      {"/proc/self/exe", "--gtest_filter=BrokerProcessChild.StartsABrokerAndDiesAtOnce"},
      {{kChildMarker, "1"}}, std::chrono::duration_cast<std::chrono::seconds>(kWaitLimit));
  const bool closed = child.status.has_value();
  const pid_t broker = broker_pid(child.output);
  EXPECT_GT(broker, 0) << child.output;
  EXPECT_TRUE(closed) << "the broker outlived the process that started it:\n" << child.output;
  if (!closed && broker > 0) ::kill(broker, SIGKILL);
}

TEST(BrokerProcessTest, AProgramThatCannotRunIsNamedWithTheReason) {
  const std::string missing = ::testing::TempDir() + "no_such_broker_" + std::to_string(::getpid());
  try {
    sim_broker::BrokerProcess broker(
        sim_broker::BrokerProcess::Launch{missing, {}, {}, nullptr, kWaitLimit});
    ADD_FAILURE() << "a missing program started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot start " + missing + ": No such file or directory");
  }
}

// Runs only as the child of the first test above: it leaves without a word to
// its broker, as a crash would.
TEST(BrokerProcessChild, StartsABrokerAndDiesAtOnce) {
  if (std::getenv(kChildMarker) == nullptr) {
    GTEST_SKIP() << "runs as a child of BrokerProcessTest";
  }
  sim_broker::BrokerProcess broker(
      sim_broker::BrokerProcess::Launch{SIM_BROKER_PATH, {"--port", "0"}, {}, nullptr, kWaitLimit});
  std::printf("%s%d\n", kPidLine.data(), static_cast<int>(broker.pid()));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace
}  // namespace e2e
