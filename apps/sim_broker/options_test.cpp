// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <gtest/gtest.h>

#include "server.h"

namespace sim_broker {
namespace {

// Tests the command line from both sides: the defaults and values parse_options must return, and
// the arguments it must answer with an error text. The last test covers is_loopback_host, which
// comes from server.h and not from the parser. No server is started and no file named here is
// opened.
TEST(OptionsTest, ReadsEveryOptionAndKeepsSafeDefaults) {
  // std::get throws if the parser answered with an error text instead, which fails the test.
  auto d = std::get<Options>(parse_options({}));
  EXPECT_EQ(d.host, "127.0.0.1");
  EXPECT_TRUE(d.rate_limits);
  EXPECT_FALSE(d.pwd_file);
  EXPECT_FALSE(d.rsa_key_file);
  EXPECT_EQ(d.read_spin.count(), 50);
  EXPECT_EQ(d.max_connections, 64u);
  EXPECT_EQ(d.keepalive_timeout.count(), 30);
  EXPECT_EQ(d.restart_pause.count(), 3000);
  // Each value differs from its default, so an option that was read but not stored would be
  // noticed.
  auto o = std::get<Options>(parse_options({"--port", "0", "--seed", "9", "--push-rate", "250",
                                            "--stamp", "--write-each-push", "--no-rate-limits", "--pwd-file", "/p",
                                            "--universe", "/u", "--quiet", "--read-spin-us",
                                            "200", "--max-connections", "3", "--rsa-key-file",
                                            "/k.pem", "--websocket-origin", "https://a.example",
                                            "--websocket-origin", "http://b.example:81",
                                            "--keepalive-timeout", "2", "--restart-pause-ms",
                                            "0"}));
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_EQ(o.push_rate, 250.0);
  EXPECT_TRUE(o.stamp);
  EXPECT_TRUE(o.write_each_push);
  EXPECT_FALSE(o.rate_limits);
  EXPECT_EQ(*o.pwd_file, "/p");
  EXPECT_EQ(*o.universe_file, "/u");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.read_spin.count(), 200);
  EXPECT_EQ(o.max_connections, 3u);
  EXPECT_EQ(*o.rsa_key_file, "/k.pem");
  // Both origins are kept, in the order given.
  EXPECT_EQ(o.websocket_origins,
            (std::vector<std::string>{"https://a.example", "http://b.example:81"}));
  EXPECT_EQ(o.keepalive_timeout.count(), 2);
  EXPECT_EQ(o.restart_pause.count(), 0);
  // The valid option before --help does not keep it from winning.
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_options({"--seed", "1", "--help"})));
}

// The cases are a missing value, text that is no number, numbers just outside a range such as
// 1000001 and 86401, and names the parser does not know.
TEST(OptionsTest, RefusesWhatItCannotRead) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "70000"}, {"--port", "x"}, {"--push-rate", "0"},
           {"--seed", "-1"}, {"--pwd"}, {"extra"},
           {"--read-spin-us", "-1"}, {"--read-spin-us", "1000001"},
           {"--max-connections", "0"}, {"--max-connections", "10001"}, {"--rsa-key-file"},
           {"--keepalive-timeout", "0"}, {"--keepalive-timeout", "86401"},
           {"--restart-pause-ms", "-1"}, {"--restart-pause-ms", "600001"}}) {
    // The option's name is printed with a failure, since all cases share this line.
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_options(args))) << args[0];
  }
}

TEST(OptionsTest, TellsLoopbackAddressesApart) {
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(is_loopback_host("127.1.2.3"));
  EXPECT_TRUE(is_loopback_host("::1"));
  EXPECT_TRUE(is_loopback_host("localhost"));
  // The wildcard addresses listen on every interface, so they must not pass as loopback.
  EXPECT_FALSE(is_loopback_host("0.0.0.0"));
  EXPECT_FALSE(is_loopback_host("::"));
  EXPECT_FALSE(is_loopback_host("10.0.0.1"));
  EXPECT_FALSE(is_loopback_host("example.com"));
}

}  // namespace
}  // namespace sim_broker
