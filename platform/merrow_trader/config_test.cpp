// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "merrow_trader/errors.h"

namespace merrow_trader {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks how configuration text becomes ConfigValues, what the errors say, and how the
// process-wide configuration is changed, copied and loaded. Tests of parse look at the value it
// returns, while tests of the setters and load_file read their effect back through snapshot. The
// fixture sets the password variable and replaces the shared configuration before each of its
// tests, so they do not depend on the order they run in. The first-use test stays outside the
// fixture, because the replace in SetUp would itself use the configuration before the file could
// be loaded.
constexpr const char* kPasswordVariable = "MERROW_TRADER_TEST_PWD";
// The '#' follows no blank, so it belongs to the value and does not start a comment. Tests also
// search error messages for this text, which must not appear there.
constexpr const char* kPassword = "s3cret#007";

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(kPasswordVariable, kPassword, 1);
    // The configuration outlives a single test, so without this reset the gateways and time step
    // set by one test would be seen by the next.
    config::replace(ConfigValues{});
  }
  void TearDown() override { ::unsetenv(kPasswordVariable); }

  // The name of the running test goes into the path, so tests do not overwrite each other's files.
  // A second call within one test does replace the first file.
  std::string write_file(const std::string& text) {
    const std::string path = ::testing::TempDir() + "merrow_trader_" +
                             ::testing::UnitTest::GetInstance()
                                 ->current_test_info()
                                 ->name() +
                             ".conf";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the caller opens the path.
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(ConfigTest, ParsesTheDocumentedFormat) {
  // Mixes CRLF and LF endings, indented lines, a blank line, a blank before a comma, and '=' with
  // and without spaces, all of which must read alike.
  const ConfigValues v = config::parse(
      "# gateways of the desk\r\n"
      "TIME_STEP = 60000\r\n"
      "  DATA_PATH = kline ,capdist\n"
      "\n"
      "[Futu]\n"
      "host = 127.0.0.1\n"
      "port = 11111       # the gateway process's port\n"
      "pwd_unlock_env = MERROW_TRADER_TEST_PWD\n"
      "  # a comment inside a section\n"
      "[Futucrypto]\n"
      "host=10.0.0.2\n"
      "port=-1\n"
      "pwd_unlock = 007123\n"
      "note = kept#as text # the comment goes\n");
  EXPECT_EQ(v.TIME_STEP, 60000);
  EXPECT_EQ(v.DATA_PATH, (std::vector<std::string>{"kline", "capdist"}));
  ASSERT_EQ(v.GATEWAYS.size(), 2u);
  const GatewayEntry futu = *v.gateway("Futu");
  EXPECT_EQ(futu.at("host"), Value("127.0.0.1"));
  EXPECT_EQ(futu.at("port"), Value(11111));
  // The setting pwd_unlock_env is stored as pwd_unlock with the content of the variable it names,
  // and its own key does not remain in the entry.
  EXPECT_EQ(futu.at("pwd_unlock"), Value(kPassword));
  EXPECT_FALSE(futu.contains("pwd_unlock_env"));
  const GatewayEntry crypto = *v.gateway("Futucrypto");
  EXPECT_EQ(crypto.at("port"), Value(-1));
  EXPECT_EQ(crypto.at("pwd_unlock"), Value("007123"));  // text, zeros kept
  // Only a '#' after a blank starts a comment: 'kept#as text # the comment goes' is cut at the
  // second '#', and the blank before it is dropped.
  EXPECT_EQ(crypto.at("note"), Value("kept#as text"));
  // An absent section gives an empty optional, whereas an absent setting within a section throws.
  EXPECT_EQ(v.gateway("Futufutures"), std::nullopt);
  EXPECT_THROW(futu.at("user"), KeyError);
}

TEST_F(ConfigTest, DefaultsAndAnEmptyDataPath) {
  const ConfigValues defaults = config::parse("");
  EXPECT_EQ(defaults.TIME_STEP, 60000);
  EXPECT_EQ(defaults.DATA_PATH,
            (std::vector<std::string>{"kline", "capdist"}));
  EXPECT_TRUE(defaults.GATEWAYS.empty());
  // A DATA_PATH line with nothing after '=' means an empty list, unlike a missing line, which
  // leaves the two default names.
  EXPECT_TRUE(config::parse("DATA_PATH =\n").DATA_PATH.empty());
}

TEST_F(ConfigTest, MalformedLinesNameTheLineAndNoValue) {
  // Each problem is the start of the message after 'Configuration '. The settings pwd_unlock and
  // pwd_unlock_env fill the same slot, so giving both counts as a duplicate of pwd_unlock. The
  // twenty-digit TIME_STEP exceeds what 64 bits hold and must be refused, not wrapped round.
  const std::pair<const char*, const char*> cases[] = {
      {"[Futu]\npwd_unlock s3cret#007", "line 2: expected '[name]' or"},
      {"[Futu\npwd_unlock = s3cret#007", "line 1: a section header must end"},
      {"[ ]", "line 1: a section has no name"},
      {"[Futu]\n = s3cret#007", "line 2: a setting has no name"},
      {"[Futu]\n[Futu]", "line 2: duplicate section [Futu]"},
      {"[Futu]\nhost = a\nhost = b", "line 3: duplicate setting 'host'"},
      {"[Futu]\npwd_unlock = s3cret#007\npwd_unlock_env = X",
       "line 3: duplicate setting 'pwd_unlock'"},
      {"pwd_unlock = s3cret#007", "line 1: unknown setting 'pwd_unlock'"},
      {"TIME_STEP = 60000\nTIME_STEP = 1", "line 2: duplicate setting"},
      {"TIME_STEP = sixty", "line 1: TIME_STEP must be a positive"},
      {"TIME_STEP = 0", "line 1: TIME_STEP must be a positive"},
      {"TIME_STEP = 99999999999999999999", "line 1: TIME_STEP must be"},
      {"DATA_PATH = kline,,capdist", "line 1: DATA_PATH has an empty name"},
      {"DATA_PATH = kline,", "line 1: DATA_PATH has an empty name"},
      {"[Futu]\npwd_unlock_env =", "line 2: pwd_unlock_env names no variable"},
  };
  for (const auto& [text, problem] : cases) {
    try {
      config::parse(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("Configuration ") + problem))
          << text;
      EXPECT_THAT(e.what(), Not(HasSubstr(kPassword)));
      // Also catches a message that quotes only the part of the password before '#'.
      EXPECT_THAT(e.what(), Not(HasSubstr("s3cret")));
    }
  }
}

// A file of many sections and many settings a section reads as a short
// one does: every section and setting in the order given, and a duplicate
// found wherever it stands, named by its line.
TEST_F(ConfigTest, AFileOfManySectionsAndSettingsKeepsItsOrderAndItsChecks) {
  constexpr int kSections = 300;
  constexpr int kSettings = 200;
  std::string text;
  for (int g = 0; g < kSections; ++g) {
    text += "[Gateway" + std::to_string(g) + "]\n";
    for (int k = 0; k < kSettings; ++k) {
      // Every value is distinct: setting k of section g holds g * 200 + k, so section 1 starts at
      // 200. A setting filed under a wrong section or key therefore shows as a wrong number.
      text += "key" + std::to_string(k) + " = " + std::to_string(g * kSettings + k) + "\n";
    }
  }
  const ConfigValues v = config::parse(text);
  ASSERT_EQ(v.GATEWAYS.size(), static_cast<size_t>(kSections));
  // Samples every 37th section, from 0 to 296, to keep the number of checks small.
  for (int g = 0; g < kSections; g += 37) {
    const auto& [name, entry] = v.GATEWAYS[static_cast<size_t>(g)];
    EXPECT_EQ(name, "Gateway" + std::to_string(g));
    EXPECT_EQ(entry.at("key0"), Value(g * kSettings));
    EXPECT_EQ(entry.at("key" + std::to_string(kSettings - 1)),
              Value(g * kSettings + kSettings - 1));
    // The keys end at key199, so key200 must be absent.
    EXPECT_FALSE(entry.contains("key" + std::to_string(kSettings)));
  }
  const std::string order = v.GATEWAYS[1].second.repr();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix
  // without spelling out all 200 settings.
  EXPECT_EQ(order.rfind("{'key0': 200, 'key1': 201, ", 0), 0u) << order.substr(0, 80);

  const int lines = kSections * (kSettings + 1);
  // The added key7 falls into the last section, which already has one. The added Gateway0 repeats
  // the very first section, the farthest one back.
  const std::pair<std::string, std::string> cases[] = {
      {text + "key7 = again\n",
       "line " + std::to_string(lines + 1) + ": duplicate setting 'key7'"},
      {text + "[Gateway0]\n",
       "line " + std::to_string(lines + 1) + ": duplicate section [Gateway0]"},
  };
  for (const auto& [bad, problem] : cases) {
    try {
      config::parse(bad);
      ADD_FAILURE() << "accepted: " << problem;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), "Configuration " + problem);
    }
  }
}

TEST_F(ConfigTest, MissingPasswordVariableNamesTheVariable) {
  ::unsetenv(kPasswordVariable);
  // SetUp has set the variable, so it had to be removed first. The line reported is that of the
  // setting, 2, not that of the section header.
  try {
    config::parse("[Futu]\npwd_unlock_env = MERROW_TRADER_TEST_PWD\n");
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Configuration line 2: environment variable "
                 "'MERROW_TRADER_TEST_PWD' is not set");
  }
}

TEST_F(ConfigTest, EntryTextFormMasksThePassword) {
  const GatewayEntry entry = *config::parse(
      "[Futu]\nhost = 127.0.0.1\nport = 11111\n"
      "pwd_unlock_env = MERROW_TRADER_TEST_PWD\n").gateway("Futu");
  EXPECT_EQ(entry.repr(),
            "{'host': '127.0.0.1', 'port': 11111, 'pwd_unlock': '***'}");
  // An entry without a password shows no masked key, so the mask does not suggest a password that
  // is not there.
  EXPECT_EQ(GatewayEntry({{"host", "h"}}).repr(), "{'host': 'h'}");
  // Masking goes by the key and not by the type of the value: a numeric password is hidden too.
  EXPECT_EQ(GatewayEntry({{"pwd_unlock", 123456}}).repr(),
            "{'pwd_unlock': '***'}");
}

TEST_F(ConfigTest, SnapshotIsACopyThatLaterChangesDoNotReach) {
  config::set_gateway("Futu", {{"host", "a"}, {"port", 1}});
  // Taken between two writes to the same gateway, so it must go on showing host 'a' after the
  // second write.
  const ConfigValues before = config::snapshot();
  config::set_gateway("Futu", {{"host", "b"}, {"port", 2}});
  config::set_gateway("Futucrypto", {{"host", "c"}});
  config::set_time_step(300000);
  config::set_data_path({"capdist"});
  EXPECT_EQ(before.gateway("Futu")->at("host"), Value("a"));
  EXPECT_FALSE(before.gateway("Futucrypto"));
  EXPECT_EQ(before.TIME_STEP, 60000);

  const ConfigValues after = config::snapshot();
  // Two entries and not three: the second write to Futu replaced the first and kept its place
  // ahead of Futucrypto.
  ASSERT_EQ(after.GATEWAYS.size(), 2u);
  EXPECT_EQ(after.GATEWAYS[0].first, "Futu");  // replaced in place
  EXPECT_EQ(after.gateway("Futu")->at("host"), Value("b"));
  EXPECT_EQ(after.TIME_STEP, 300000);
  EXPECT_EQ(after.DATA_PATH, std::vector<std::string>{"capdist"});

  config::remove_gateway("Futu");
  EXPECT_FALSE(config::snapshot().gateway("Futu"));
  EXPECT_TRUE(config::snapshot().gateway("Futucrypto"));
}

TEST_F(ConfigTest, LoadFileReplacesTheConfiguration) {
  config::set_gateway("Futucrypto", {{"host", "c"}});
  config::load_file(write_file(
      "TIME_STEP = 180000\n[Futu]\nhost = h\nport = 2\n"
      "pwd_unlock_env = MERROW_TRADER_TEST_PWD\n"));
  const ConfigValues v = config::snapshot();
  EXPECT_EQ(v.TIME_STEP, 180000);
  EXPECT_EQ(v.gateway("Futu")->at("pwd_unlock"), Value(kPassword));
  // Loading does not merge: a gateway set earlier and absent from the file is gone.
  EXPECT_FALSE(v.gateway("Futucrypto"));
}

TEST_F(ConfigTest, LoadFileFailuresNameThePathAndKeepTheConfiguration) {
  // Differs from the default of 60000, so a failed load that reset the configuration could be told
  // from one that left it alone.
  config::set_time_step(900000);
  // The reason is the system's: no such file, a directory, no permission
  // (which root has, so that case is left out).
  const std::string missing = ::testing::TempDir() + "no/such/file.conf";
  const std::string directory = ::testing::TempDir();
  for (const auto& [path, reason] :
       {std::pair{missing, "No such file or directory"},
        std::pair{directory, "Is a directory"}}) {
    try {
      config::load_file(path);
      FAIL() << "expected RuntimeError";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.what(), "Unable to read configuration file '" + path +
                              "': " + reason);
    }
  }
  config::load_file(write_file(""));
  // An empty file is valid and stands for the defaults, so loading it discards the 900000 set
  // above.
  EXPECT_EQ(config::snapshot().TIME_STEP, ConfigValues().TIME_STEP);
  // Set again because the empty file has just reset it; the last check of this test relies on it.
  config::set_time_step(900000);
  const std::string bad = write_file("[Futu]\npwd_unlock s3cret#007\n");
  try {
    config::load_file(bad);
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    // The message of parse is kept whole, with the path put in front, so it names both file and
    // line.
    EXPECT_THAT(e.what(), HasSubstr(bad + ": Configuration line 2"));
    EXPECT_THAT(e.what(), Not(HasSubstr("s3cret")));
  }
  // The text is refused before anything is replaced, so the value from before the load remains.
  EXPECT_EQ(config::snapshot().TIME_STEP, 900000);
}

// Run by its own test entry with MERROW_TRADER_CONFIG naming
// testdata/first_use.conf, in a process where nothing used the
// configuration before.
TEST(ConfigFirstUseTest, LoadsTheFileNamedByTheEnvironment) {
  if (!std::getenv("MERROW_TRADER_CONFIG")) {
    GTEST_SKIP() << "MERROW_TRADER_CONFIG is not set";
  }
  // Nothing here loads the file explicitly: this first call does, so no other use of the
  // configuration may come before it in the process.
  const ConfigValues v = config::snapshot();
  EXPECT_EQ(v.TIME_STEP, 300000);
  EXPECT_EQ(v.origin, "the configuration file '" +
                          std::string(std::getenv("MERROW_TRADER_CONFIG")) +
                          "' named by MERROW_TRADER_CONFIG");
  EXPECT_EQ(v.DATA_PATH, std::vector<std::string>{"capdist"});
  ASSERT_TRUE(v.gateway("Futu"));
  EXPECT_EQ(v.gateway("Futu")->at("host"), Value("10.0.0.7"));
  EXPECT_EQ(v.gateway("Futu")->at("pwd_unlock"), Value("first-use"));
}

}  // namespace
}  // namespace merrow_trader
