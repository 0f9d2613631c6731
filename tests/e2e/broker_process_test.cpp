// The broker a test starts goes when the test's process goes, however it
// ends: a broker left behind would hold the test's output open, and the
// test runner would wait for it until its time limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "child_environment.h"

namespace e2e {
namespace {

constexpr const char* kChildMarker = "QUAYSIDE_BROKER_PROCESS_CHILD";
constexpr std::string_view kPidLine = "broker pid ";

// Runs this test program again with only `test` selected, its standard
// output and error into one pipe, and reads that pipe until every writer
// has closed it or `limit` passes. What was read, and whether it ended.
struct ChildOutput {
  std::string text;
  bool closed = false;
};

ChildOutput run_child(const std::string& test, std::chrono::milliseconds limit) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argv_texts = {"/proc/self/exe", "--gtest_filter=" + test};
  std::vector<std::string> env_texts = sim_broker::child_environment({{kChildMarker, "1"}});
  std::vector<char*> argv = sim_broker::spawn_pointers(argv_texts);
  std::vector<char*> envp = sim_broker::spawn_pointers(env_texts);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ChildOutput result;
  if (err == 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{out[0], POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char bytes[4096];
      const ssize_t n = ::read(out[0], bytes, sizeof bytes);
      if (n <= 0) {
        result.closed = n == 0;
        break;
      }
      result.text.append(bytes, static_cast<size_t>(n));
    }
    ::waitpid(pid, nullptr, 0);
  }
  ::close(out[0]);
  return result;
}

pid_t broker_pid(const std::string& output) {
  const size_t at = output.find(kPidLine);
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + kPidLine.size());
}

TEST(BrokerProcessTest, TheBrokerEndsWithTheProcessThatStartedIt) {
  const ChildOutput child = run_child("BrokerProcessChild.StartsABrokerAndDiesAtOnce", kWaitLimit);
  const pid_t broker = broker_pid(child.text);
  EXPECT_GT(broker, 0) << child.text;
  EXPECT_TRUE(child.closed) << "the broker outlived the process that started it:\n"
                            << child.text;
  if (!child.closed && broker > 0) ::kill(broker, SIGKILL);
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
