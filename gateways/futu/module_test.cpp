// SPDX-License-Identifier: Apache-2.0
// Module loading: the library takes its copy of the configuration when it
// is loaded, and later changes do not reach it until it is loaded again.
#include "quayside/module.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "merrow_trader/config.h"

extern char** environ;

namespace quayside {
namespace {

namespace mt = merrow_trader;

constexpr const char* kChildMarker = "QUAYSIDE_MODULE_LOAD_CHILD";

// Runs this test program again with only `test` selected and `extra_env`
// added to the environment; returns its exit status.
int run_child(const std::string& test, std::vector<std::string> extra_env) {
  std::vector<std::string> env(extra_env);
  for (char** var = environ; *var; ++var) env.emplace_back(*var);
  std::vector<char*> envp;
  for (std::string& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv = {program.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(),
                  envp.data()) != 0) {
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ModuleTest, TheCopyIsTakenWhenTheLibraryIsLoaded) {
  const std::string path =
      ::testing::TempDir() + "quayside_module_test_" +
      std::to_string(getpid()) + ".conf";
  {
    std::ofstream file(path);
    file << "TIME_STEP = 180000\n"
            "[Futucrypto]\n"
            "host = 127.0.0.2\n"
            "port = 22222\n"
            "pwd_unlock = loaded-at-start\n";
  }
  const int status = run_child("ModuleLoadChild.SeesTheFileItWasLoadedWith",
                               {std::string(kChildMarker) + "=1",
                                "MERROW_TRADER_CONFIG=" + path});
  std::remove(path.c_str());
  EXPECT_EQ(status, 0);
}

// Runs only as the child of the test above, in a fresh process whose
// library was loaded with the configuration file.
TEST(ModuleLoadChild, SeesTheFileItWasLoadedWith) {
  if (std::getenv(kChildMarker) == nullptr) {
    GTEST_SKIP() << "runs as a child of ModuleTest";
  }
  mt::config::set_time_step(300000);
  mt::config::remove_gateway("Futucrypto");

  const auto values = module_values();
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->TIME_STEP, 180000);
  EXPECT_FALSE(values->FUTU.has_value());
  EXPECT_FALSE(values->FUTUFUTURES.has_value());
  ASSERT_TRUE(values->FUTUCRYPTO.has_value());
  EXPECT_EQ(values->FUTUCRYPTO->at("host"), mt::Value("127.0.0.2"));
  EXPECT_EQ(values->FUTUCRYPTO->at("port"), mt::Value(22222));
  // What a message about a missing entry tells.
  EXPECT_EQ(values->config_origin,
            "the configuration file '" + std::string(std::getenv("MERROW_TRADER_CONFIG")) +
                "' named by MERROW_TRADER_CONFIG");
  EXPECT_EQ(values->gateway_names, std::vector<std::string>{"Futucrypto"});

  load_module();
  EXPECT_EQ(module_values()->TIME_STEP, 300000);
  EXPECT_FALSE(module_values()->FUTUCRYPTO.has_value());
}

}  // namespace
}  // namespace quayside
