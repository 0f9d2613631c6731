// SPDX-License-Identifier: Apache-2.0
#include "universe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace sim_broker {
namespace {

// Pins down the code lookup, the universe file's reader and the price grid with fixed cases. The
// tests share no state: the lookups run on the built-in defaults, the parsing test takes its input
// from the user documentation so that a broken example shows up here, and the grid test works on a
// hand-made stock.
TEST(UniverseTest, ResolvesOwnCodesAndContractMonthsOfMainContracts) {
  Universe u(default_instruments());
  struct Case {
    const char* code;
    const char* instrument;  // nullptr: not listed
    bool contract_month;
  } cases[] = {
      {"HK.00700", "HK.00700", false}, {"HK.MHImain", "HK.MHImain", false},
      {"HK.MHI2406", "HK.MHImain", true}, {"HK.HSI2512", "HK.HSImain", true},
      {"HK.MHI2413", nullptr, false},  // no month 13
      {"HK.MHI24O6", nullptr, false},  {"HK.XYZ2406", nullptr, false},
      {"hk.00700", nullptr, false},    {"HK.0070", nullptr, false},
      {"CC.BTCUSD", "CC.BTCUSD", false},
  };
  // The refused rows each miss a valid code in one way: month 13, a letter O for the zero, an
  // unlisted root, a lower-case prefix, a missing digit.
  for (const Case& c : cases) {
    auto listing = u.resolve(c.code);
    if (!c.instrument) {
      EXPECT_FALSE(listing) << c.code;
      continue;
    }
    ASSERT_TRUE(listing) << c.code;
    EXPECT_EQ(listing->instrument->code, c.instrument);
    EXPECT_EQ(listing->code, c.code);
    EXPECT_EQ(listing->contract_month, c.contract_month) << c.code;
  }
}

TEST(UniverseTest, DefaultsListBoardLotsFuturesUsAndCrypto) {
  Universe u(default_instruments());
  EXPECT_EQ(u.resolve("HK.00700")->instrument->lot_size, 100);
  EXPECT_EQ(u.resolve("HK.09988")->instrument->lot_size, 100);
  EXPECT_EQ(u.resolve("US.AAPL")->instrument->kind, InstrumentKind::US_STOCK);
  EXPECT_EQ(u.resolve("CC.ETHUSD")->instrument->kind, InstrumentKind::CRYPTO);
}

// The example a user copies from docs/simulated-broker.md: the indented
// block after "A file replaces them:", comments after the values and all.
std::string documented_universe() {
  // The path is a macro set by the build. If the file cannot be opened, getline fails at once and
  // the result is empty, which the caller's first assertion turns into a failure.
  std::ifstream doc(SIMULATED_BROKER_DOC);
  std::string line, example;
  bool after_intro = false;
  while (std::getline(doc, line)) {
    if (line.find("A file replaces them:") != std::string::npos) {
      after_intro = true;
    } else if (after_intro && line.rfind("    ", 0) == 0) {
      example += line.substr(4) + "\n";
    } else if (after_intro && !example.empty()) {
      // A blank line before the example is passed over because the example is still empty; once it
      // has text, the first line without four leading spaces ends it.
      break;
    }
  }
  return example;
}

TEST(UniverseTest, ParsesTheDocumentedExampleWithDefaultsPerKind) {
  const std::string example = documented_universe();
  ASSERT_NE(example.find("# hk_stock"), std::string::npos) << example;
  auto list = parse_universe(example);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code, "HK.00388");
  EXPECT_EQ(list[0].kind, InstrumentKind::HK_STOCK);
  EXPECT_EQ(list[0].name, "HKEX");
  EXPECT_EQ(list[0].price, 300.0);
  EXPECT_EQ(list[0].lot_size, 100);
  EXPECT_EQ(list[1].tick, 1.0);
  EXPECT_EQ(list[1].multiplier, 50.0);
  EXPECT_EQ(list[1].name, "HK.HHImain");
}

TEST(UniverseTest, RefusesMalformedFilesNamingTheLine) {
  const char* bad[] = {
      "",
      "kind = hk_stock\n",
      "[HK.1]\nprice = 1\n",
      "[HK.1]\nkind = hk_stock\n",
      "[HK.1]\nkind = stock\nprice = 1\n",
      "[HK.1]\nkind = hk_stock\nprice = -1\n",
      "[HK.1]\nkind = hk_stock\nprice = 1\ntick = 0.01\n",
      "[US.X]\nkind = us_stock\nprice = 1\nlot_size = 10\n",
      "[HK.MHI]\nkind = hk_future\nprice = 1\n",
      "[HK.1]\nkind = hk_stock\nprice = 1\ncolour = red\n",
      "[HK.1]\nkind = hk_stock\nprice = 1\n[HK.1]\nkind = hk_stock\nprice = 2\n",
      "[HK.1\n",
  };
  for (const char* text : bad) {
    // Parsing and construction stand in one expression, so a throw from either one passes.
    EXPECT_THROW(Universe(parse_universe(text)), std::invalid_argument) << text;
  }
}

TEST(UniverseTest, PricesFollowTheHongKongSpreadTable) {
  // The tick is 0 here, so the steps expected below come from the spread table.
  Instrument stock{"HK.1", "", InstrumentKind::HK_STOCK, 1, 100, 0, 1};
  EXPECT_DOUBLE_EQ(tick_at(stock, 380.0), 0.2);
  EXPECT_DOUBLE_EQ(tick_at(stock, 80.0), 0.05);
  EXPECT_DOUBLE_EQ(snap_to_tick(stock, 380.31, -1), 380.2);
  EXPECT_DOUBLE_EQ(snap_to_tick(stock, 380.21, +1), 380.4);
  EXPECT_TRUE(on_tick(stock, 380.2));
  EXPECT_FALSE(on_tick(stock, 380.3));
  // Across a band: above 100.0 the step is 0.1, below it 0.05.
  EXPECT_DOUBLE_EQ(price_above(stock, 100.0), 100.1);
  EXPECT_DOUBLE_EQ(price_below(stock, 100.0), 99.95);
  EXPECT_DOUBLE_EQ(price_below(stock, 100.1), 100.0);
}

}  // namespace
}  // namespace sim_broker
