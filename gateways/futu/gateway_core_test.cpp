// SPDX-License-Identifier: Apache-2.0
// FutuGateway construction, module loading, subscription, trade mode,
// security lookup and closing, through the SDK against the scripted broker.
#include <string>
#include <vector>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "merrow_trader/config.h"
#include "merrow_trader/errors.h"
#include "quayside/futu_futures_gateway.h"
#include "quayside/futu_gateway.h"
#include "quayside/module.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::GatewayHarness;
using testing::make_stock;

// Exercises the securities gateway from construction to close against a scripted broker, so the
// real request path runs without a live service. Tests set up the configuration or the broker's
// replies, build a gateway through the harness, and compare the recorded requests, open
// connections and printed lines. Since construction does the connecting, many failures are checked
// as exceptions from make_gateway, together with proof that nothing further was opened. A changed
// configuration entry takes effect after load_module, so tests that call set_gateway directly
// reload before they expect the new values.
std::vector<futu::Cell> texts(std::vector<std::string> values) {
  return {values.begin(), values.end()};
}

class GatewayCoreTest : public ::testing::Test {
 protected:
  GatewayHarness harness;
  mt::SecurityPtr tencent = make_stock("HK.00700", 100);
  mt::SecurityPtr apple = make_stock("US.AAPL", 1, mt::Exchange::NASDAQ);
};

TEST_F(GatewayCoreTest, ConstructionConnectsSubscribesAndUnlocksInOrder) {
  auto gateway = harness.make_gateway({tencent, apple});

  EXPECT_THAT(
      harness.output().lines(),
      ElementsAre("FUTU successfully connected to Quote and Orderbook.",
                  "Successfully subscribed K_1M, QUOTE, and ORDER_BOOK for "
                  "[" + tencent->to_string() + ", " + apple->to_string() + "]",
                  "(0, 'unlock success')",
                  "FUTU successfully connected to Order and Deal."));
  // Exactly two requests: registering handlers and starting a context add none to the record.
  const auto requests = harness.broker().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].context, scripted::QUOTE);
  EXPECT_EQ(requests[0].operation, "subscribe");
  EXPECT_THAT(requests[0].arg_names(),
              ElementsAre("code_list", "subtype_list", "subscribe_push"));
  EXPECT_EQ(requests[0].list("code_list"), texts({"HK.00700", "US.AAPL"}));
  EXPECT_EQ(requests[0].list("subtype_list"),
            texts({"K_1M", "QUOTE", "ORDER_BOOK"}));
  EXPECT_EQ(requests[0].arg("subscribe_push"), futu::Cell(true));
  EXPECT_EQ(requests[1].context, scripted::SEC_TRADE);
  EXPECT_EQ(requests[1].operation, "unlock_trade");
  EXPECT_EQ(requests[1].arg("unlock"), futu::Cell(true));
  EXPECT_EQ(requests[1].arg("pwd_md5"), harness.password_md5());
  // Connecting chooses no trade mode; the caller has to set one before trading.
  EXPECT_FALSE(gateway->trade_mode().has_value());
}

// The step is in milliseconds and is cut to whole seconds: 60999 gives 60 and so still K_1M,
// 180000 gives 180 and K_3M, 86400000 gives 86400 and K_DAY.
TEST_F(GatewayCoreTest, BarTypeComesFromTimeStepRoundedDown) {
  struct Case {
    int64_t time_step;
    const char* subtype;
  };
  for (const Case& c : {Case{60000, "K_1M"}, Case{60999, "K_1M"},
                        Case{180000, "K_3M"}, Case{86400000, "K_DAY"}}) {
    SCOPED_TRACE(c.time_step);
    harness.set_time_step(c.time_step);
    auto gateway = harness.make_gateway({tencent});
    const auto subscribed = harness.broker().requests("subscribe");
    // One broker serves all the cases and keeps earlier requests, so the last subscription is the
    // one this case made.
    EXPECT_EQ(subscribed.back().list("subtype_list"),
              texts({c.subtype, "QUOTE", "ORDER_BOOK"}));
  }
}

TEST_F(GatewayCoreTest, StepJustShortOfAMinuteAsksForFiftyNineSeconds) {
  // 59999 ms divided by 1000 drops the remainder and leaves 59, one second short of the smallest
  // bar type.
  harness.set_time_step(59999);
  // The framework has no 59-second bar type, so the request never goes out.
  EXPECT_THROW(
      {
        try {
          harness.make_gateway({tencent});
        } catch (const mt::ValueError& e) {
          EXPECT_THAT(e.what(),
                      ::testing::StartsWith("No broker bar type for 59 seconds; "
                                            "there are bar types for 60, 180,"));
          // Thrown on so that the outer EXPECT_THROW sees it too; the inner catch is there just to
          // read the message.
          throw;
        }
      },
      mt::ValueError);
  EXPECT_TRUE(harness.broker().requests("subscribe").empty());
}

TEST_F(GatewayCoreTest, RefusedSubscriptionRaisesAndNeverOpensTradeContext) {
  harness.broker().reply("subscribe",
                         scripted::Reply::refuse("subscription quota used up"));
  try {
    harness.make_gateway({tencent});
    FAIL() << "construction went on after a refused subscription";
  } catch (const mt::ValueError& e) {
    EXPECT_STREQ(e.what(), "Subscription Error: subscription quota used up");
  }
  // The refusal has to stop construction at that point: no success line, no unlock and no trade
  // connection may follow.
  EXPECT_EQ(harness.output().count_containing("Successfully subscribed"), 0u);
  EXPECT_EQ(harness.output().count_containing("Order and Deal"), 0u);
  EXPECT_TRUE(harness.broker().requests("unlock_trade").empty());
  EXPECT_EQ(harness.broker().connection_count(scripted::SEC_TRADE), 0u);
}

// Unlike a refused subscription, a refused unlock does not throw. The reply is printed with its -1
// code and construction runs to its last line.
TEST_F(GatewayCoreTest, RefusedUnlockIsOnlyPrinted) {
  harness.broker().reply("unlock_trade",
                         scripted::Reply::refuse("unlock failed"));
  auto gateway = harness.make_gateway({tencent});
  EXPECT_THAT(harness.output().lines(),
              ::testing::Contains("(-1, 'unlock failed')"));
  EXPECT_EQ(harness.output().lines().back(),
            "FUTU successfully connected to Order and Deal.");
}

// Only the password's digest reaches the broker, so nothing is blanked in
// its reply: a password that is also one of its words leaves them whole.
TEST(GatewayUnlockTest, RefusalKeepsTheBrokersWordsWhenThePasswordIsOneOfThem) {
  GatewayHarness harness("wrong");
  harness.allow_in_broker_words("unlock refused: wrong password");
  harness.broker().reply("unlock_trade",
                         scripted::Reply::refuse("unlock refused: wrong password"));
  auto gateway = harness.make_gateway({make_stock("HK.00700", 100)});
  EXPECT_THAT(harness.output().lines(),
              ::testing::Contains("(-1, 'unlock refused: wrong password')"));
  EXPECT_EQ(harness.broker().requests("unlock_trade").at(0).arg("pwd_md5"),
            harness.password_md5());
}

TEST_F(GatewayCoreTest, TextFormsNeverShowThePassword) {
  auto gateway = harness.make_gateway({tencent});
  EXPECT_THAT(gateway->to_string(), Not(HasSubstr(harness.password())));
  // Guards the check above against passing on an empty text.
  EXPECT_THAT(gateway->to_string(), HasSubstr("HK.00700"));
  // The loaded entry holds the password itself, so its text form is checked apart from the
  // gateway's.
  EXPECT_THAT(module_values()->FUTU->repr(),
              Not(HasSubstr(harness.password())));
}

TEST_F(GatewayCoreTest, ModuleKeepsTheConfigurationAsLoaded) {
  scripted::ScriptedBroker other;
  const futu::ConnectArgs moved = other.connect_args();
  // These calls change the configuration but not the values the module has already loaded, so the
  // gateway below must still reach the first broker.
  mt::config::set_gateway("Futu", mt::GatewayEntry{{"host", moved.host},
                                                   {"port", moved.port},
                                                   {"pwd_unlock", "other"}});
  mt::config::set_time_step(180000);

  auto gateway = harness.make_gateway({tencent});
  EXPECT_EQ(harness.broker().connection_count(scripted::QUOTE), 1u);
  EXPECT_EQ(other.connection_count(scripted::QUOTE), 0u);
  EXPECT_EQ(FutuGateway::TIME_STEP(), 60000);

  // Reloading is what makes the new step and port visible.
  load_module();
  EXPECT_EQ(FutuGateway::TIME_STEP(), 180000);
  EXPECT_EQ(module_values()->FUTU->at("port"), mt::Value(moved.port));
}

TEST_F(GatewayCoreTest, MissingEntryOrKeyFailsBeforeAnythingIsOpened) {
  // With no entry at all, open_connections throws before it looks for unknown settings, so this
  // stage prints nothing.
  harness.remove_entry("Futu");
  try {
    harness.make_gateway({tencent});
    FAIL() << "constructed without a configuration entry";
  } catch (const mt::RuntimeError& e) {
    // The harness's other entries were set by the program.
    EXPECT_STREQ(e.what(),
                 "GATEWAYS['Futu'] is missing. Looked in the settings made in "
                 "the program: its sections are [Futufutures], [Futucrypto].");
  }

  // A misspelt key is named beside the error its absence gives.
  mt::config::set_gateway("Futu", mt::GatewayEntry{{"host", "127.0.0.1"},
                                                   {"prot", 1}});
  // Without the reload the module would go on using the values it loaded before.
  load_module();
  EXPECT_THROW(harness.make_gateway({tencent}), mt::KeyError);
  // The hint is printed although construction fails, because unknown settings are reported before
  // the password and the connection arguments are read.
  EXPECT_THAT(harness.output().lines(),
              ::testing::ElementsAre("GATEWAYS['Futu'] has an unknown setting "
                                     "'prot'; did you mean 'port'?"));
  EXPECT_TRUE(harness.broker().requests().empty());
}

// The message of an unusable entry names the entry, the key and what the
// key must hold, so that a person can mend the configuration from it;
// nothing is opened, and the password is never shown.
TEST_F(GatewayCoreTest, AnUnusableEntryNamesItsKeyAndWhatItMustHold) {
  // Selects the expected exception: KEY for an absent key, TYPE for a value of the wrong type,
  // VALUE for a whole number outside the port range.
  enum class Kind { KEY, TYPE, VALUE };
  const mt::Value port = harness.broker().port();
  const mt::Value password = harness.password();
  const std::string host_wanted =
      ": expected the address of the OpenAPI gateway process, as text.";
  const std::string port_wanted =
      ": expected the port of the OpenAPI gateway process, a whole number "
      "from 1 to 65535.";
  // Builds a complete entry with a good password, so that the host or port under test is the one
  // thing wrong with it.
  auto entry = [&](mt::Value host, mt::Value port_value) {
    return mt::GatewayEntry{
        {"host", host}, {"port", port_value}, {"pwd_unlock", password}};
  };
  struct Case {
    mt::GatewayEntry entry;
    Kind kind;
    std::string message;
  };
  // The type cases show that nothing is converted: 11111.0 is refused although it is whole, and so
  // is text that merely starts with digits. The range cases include numbers that would look valid
  // if cut to 16 bits: -1 would become 65535 and -65535 would become 1.
  const Case cases[] = {
      {{{"host", "127.0.0.1"}, {"port", port}},
       Kind::KEY,
       "GATEWAYS['Futu'] has no 'pwd_unlock': expected the trade-unlock "
       "password; a configuration file may instead name the environment "
       "variable that holds it with pwd_unlock_env = VARIABLE."},
      {{{"port", port}, {"pwd_unlock", password}},
       Kind::KEY,
       "GATEWAYS['Futu'] has no 'host'" + host_wanted},
      {{{"host", "127.0.0.1"}, {"pwd_unlock", password}},
       Kind::KEY,
       "GATEWAYS['Futu'] has no 'port'" + port_wanted},
      {entry(11111, port), Kind::TYPE,
       "GATEWAYS['Futu']['host'] is 11111" + host_wanted},
      {entry("127.0.0.1", "11111x"), Kind::TYPE,
       "GATEWAYS['Futu']['port'] is '11111x'" + port_wanted},
      {entry("127.0.0.1", 11111.0), Kind::TYPE,
       "GATEWAYS['Futu']['port'] is 11111.0" + port_wanted},
      {entry("127.0.0.1", 0), Kind::VALUE,
       "GATEWAYS['Futu']['port'] is 0" + port_wanted},
      {entry("127.0.0.1", 65536), Kind::VALUE,
       "GATEWAYS['Futu']['port'] is 65536" + port_wanted},
      {entry("127.0.0.1", -1), Kind::VALUE,
       "GATEWAYS['Futu']['port'] is -1" + port_wanted},
      {entry("127.0.0.1", -65535), Kind::VALUE,
       "GATEWAYS['Futu']['port'] is -65535" + port_wanted},
      // Cut to 32 bits it would name the broker's own port.
      {entry("127.0.0.1", (int64_t{1} << 32) + port.as_int()), Kind::VALUE,
       "GATEWAYS['Futu']['port'] is " +
           std::to_string((int64_t{1} << 32) + port.as_int()) + port_wanted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    mt::config::set_gateway("Futu", c.entry);
    load_module();
    try {
      harness.make_gateway({tencent});
      ADD_FAILURE() << "constructed";
    } catch (const mt::Error& e) {
      // The whole message is compared, so the wording, the quoted value and the hint must all
      // match.
      EXPECT_EQ(e.what(), c.message);
      EXPECT_THAT(e.what(), Not(HasSubstr(harness.password())));
      // The catch takes the common base mt::Error, so the cast is needed to check which kind was
      // thrown.
      switch (c.kind) {
        case Kind::KEY:
          EXPECT_NE(dynamic_cast<const mt::KeyError*>(&e), nullptr);
          break;
        case Kind::TYPE:
          EXPECT_NE(dynamic_cast<const mt::TypeError*>(&e), nullptr);
          break;
        case Kind::VALUE:
          EXPECT_NE(dynamic_cast<const mt::ValueError*>(&e), nullptr);
          break;
      }
    }
  }
  // Covers all the cases at once: none of the failed constructions sent the broker a request.
  EXPECT_TRUE(harness.broker().requests().empty());

  // Each class names its own entry.
  mt::config::set_gateway("Futufutures", entry("127.0.0.1", "x"));
  load_module();
  try {
    // The futures class reads the same kinds of keys through the same checks, so only the entry
    // name in the message differs.
    harness.make_gateway<FutuFuturesGateway>({tencent});
    ADD_FAILURE() << "constructed";
  } catch (const mt::TypeError& e) {
    EXPECT_EQ(e.what(), "GATEWAYS['Futufutures']['port'] is 'x'" + port_wanted);
  }
}

// The securities gateway passes its named settings on to the base whole, so trading_sessions is
// found both there and in its own field. The futures gateway keeps just the latter.
TEST_F(GatewayCoreTest, NamedSettingsReachTheBaseAndTradingSessionsIsStored) {
  const mt::NamedSettings settings{{"trading_sessions", "09:30-16:00"},
                                   {"risk_limit", 5}};
  const auto start = mt::DateTime::from_civil(2024, 1, 2);
  mt::GatewayOptions options;
  options.start = start;
  options.settings = settings;
  auto gateway = harness.make_gateway({tencent}, options);
  EXPECT_EQ(gateway->settings(), settings);
  EXPECT_EQ(gateway->trading_sessions(), mt::Value("09:30-16:00"));
  EXPECT_EQ(gateway->start(), start);
  // An end that was not given stays empty and is not filled in from the start.
  EXPECT_FALSE(gateway->end().has_value());
  // No fees were set in the options, so the constructor's default is used.
  EXPECT_EQ(gateway->fees()->name(), "BaseFees");

  // A second gateway without options shows that both are empty by default and that nothing carries
  // over from the first.
  auto plain = harness.make_gateway({tencent});
  EXPECT_TRUE(plain->settings().empty());
  EXPECT_FALSE(plain->trading_sessions().has_value());
}

TEST_F(GatewayCoreTest, TradeModeSelectsTheBrokerEnvironment) {
  auto gateway = harness.make_gateway({tencent});
  // Before a mode is set there is no environment to fall back on, so asking for one throws.
  EXPECT_THROW(gateway->futu_trd_env(), mt::RuntimeError);

  gateway->set_trade_mode(mt::TradeMode::SIMULATE);
  EXPECT_EQ(gateway->trade_mode(), mt::TradeMode::SIMULATE);
  EXPECT_EQ(gateway->futu_trd_env(), futu::TrdEnv::SIMULATE);
  gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
  EXPECT_EQ(gateway->trade_mode(), mt::TradeMode::LIVETRADE);
  EXPECT_EQ(gateway->futu_trd_env(), futu::TrdEnv::REAL);

  try {
    // The refused mode must change nothing: the checks after this expect the live mode and the
    // REAL environment set earlier.
    gateway->set_trade_mode(mt::TradeMode::BACKTEST);
    FAIL() << "BACKTEST accepted";
  } catch (const mt::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "FutuGateway only supports `SIMULATE` or `LIVETRADE` mode, "
                 "TradeMode.BACKTEST was passed in instead.");
  }
  EXPECT_EQ(gateway->trade_mode(), mt::TradeMode::LIVETRADE);
  EXPECT_EQ(gateway->futu_trd_env(), futu::TrdEnv::REAL);
}

TEST_F(GatewayCoreTest, GetSecurityReturnsTheFirstExactMatch) {
  // Shares its code with tencent but has 500 in place of 100, and comes later in the list, so a
  // lookup that returned the last match would fail here.
  const auto twin = make_stock("HK.00700", 500);
  auto gateway = harness.make_gateway({apple, tencent, twin});
  EXPECT_EQ(gateway->get_security("HK.00700"), tencent);
  EXPECT_EQ(gateway->get_security("US.AAPL"), apple);
  // A different case or a code without its market prefix is no match, and the answer is null, not
  // an exception.
  EXPECT_EQ(gateway->get_security("us.aapl"), nullptr);
  EXPECT_EQ(gateway->get_security("00700"), nullptr);
}

TEST_F(GatewayCoreTest, UnsubscribeSendsNothing) {
  auto gateway = harness.make_gateway({tencent});
  // Construction has already sent requests, so the count is compared with this starting point and
  // not with zero.
  const size_t before = harness.broker().requests().size();
  gateway->unsubscribe();
  EXPECT_EQ(harness.broker().requests().size(), before);
}

TEST_F(GatewayCoreTest, CloseEndsBothConnections) {
  auto gateway = harness.make_gateway({tencent});
  gateway->set_trade_mode(mt::TradeMode::LIVETRADE);
  gateway->close();
  // The broker may notice the closed connections a little later than close returns, so the counts
  // are waited for.
  EXPECT_TRUE(testing::wait_until([&] {
    return harness.broker().connection_count(scripted::QUOTE) == 0 &&
           harness.broker().connection_count(scripted::SEC_TRADE) == 0;
  }));
  // Requests after close fail in the SDK without reaching the broker.
  EXPECT_EQ(gateway->quote_ctx().get_capital_distribution("HK.00700").ret ==
                futu::RET_OK,
            false);
}

// The reading must fall between two clock readings taken around it, which a time stored at
// construction would not. Equality is allowed because the clock may not move between the calls.
TEST_F(GatewayCoreTest, MarketDatetimeIsReadAnew) {
  auto gateway = harness.make_gateway({tencent});
  const auto before = mt::DateTime::now();
  const auto now = gateway->market_datetime();
  EXPECT_LE(before, now);
  EXPECT_LE(now, mt::DateTime::now());
}

TEST_F(GatewayCoreTest, ClassAttributes) {
  EXPECT_EQ(FutuGateway::NAME, "FUTU");
  EXPECT_EQ(FutuGateway::DESCRIPTION, "Futu Gateway");
  EXPECT_DOUBLE_EQ(FutuGateway::SHORT_INTEREST_RATE, 0.0098);
  EXPECT_THAT(FutuGateway::KL_ALLOWED, ElementsAre("1Day", "1Min"));
  // Unlike the constants above, this is read from the loaded module values, here the 60000 ms the
  // harness starts with.
  EXPECT_EQ(FutuGateway::TIME_STEP(), 60000);
}

}  // namespace
}  // namespace quayside
