// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "merrow_trader/errors.h"
#include "merrow_trader/named_settings.h"

namespace merrow_trader {
namespace {

// Checks how values print, compare and convert, and how named settings keep their order. The
// printing test runs a table of these pairs, a value and the exact text expected from repr; the
// later tests cover to_string, the type predicates and the typed reads. The settings tests rest on
// one rule: a name keeps the place where it first appeared and takes the value given last.
struct ReprCase {
  Value value;
  std::string repr;
};

// Many rows sit on an edge of the layout rules: 0.0001 and 0.00001 on either side of the lower
// switch to scientific form, 9999999999999998.0 and 1e16 on either side of the upper one. The text
// rows cover the choice of quote: a single quote alone switches to double quotes, but with both
// kinds present the single quote is escaped.
TEST(ValueTest, PrintsAsTheFrameworkLanguageDoes) {
  const ReprCase cases[] = {
      {Value(), "None"},
      {Value(nullptr), "None"},
      {true, "True"},
      {false, "False"},
      {42, "42"},
      {-7, "-7"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-2.75, "-2.75"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {2.5e-5, "2.5e-05"},
      {1e-17, "1e-17"},
      {5e-324, "5e-324"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"a'b\"c", "'a\\'b\"c'"},
      {"a\\b", "'a\\\\b'"},
      {"a\nb\tc\r", "'a\\nb\\tc\\r'"},
      {std::string("\x01\x7f"), "'\\x01\\x7f'"},
      {"HK.00700 腾讯", "'HK.00700 腾讯'"},
      {List{}, "[]"},
      {List{1, "a", Value(), 2.0}, "[1, 'a', None, 2.0]"},
      {List{Value(List{true})}, "[[True]]"},
      {DateTime::from_civil(2024, 6, 3), "datetime.datetime(2024, 6, 3, 0, 0)"},
      {DateTime::from_civil(2024, 6, 3, 9, 30, 5),
       "datetime.datetime(2024, 6, 3, 9, 30, 5)"},
      {DateTime::from_civil(2024, 6, 3, 9, 30, 0, 250000),
       "datetime.datetime(2024, 6, 3, 9, 30, 0, 250000)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.repr(), c.repr);
  }
}

TEST(ValueTest, ToStringGivesTextAndDateTimeBare) {
  EXPECT_EQ(Value("it's").to_string(), "it's");
  EXPECT_EQ(Value(DateTime::from_civil(2024, 6, 3, 9, 30)).to_string(),
            "2024-06-03 09:30:00");
  // The list has no bare form, so its text keeps the quotes that the same text on its own would
  // lose.
  EXPECT_EQ(Value(List{"a"}).to_string(), "['a']");
  EXPECT_EQ(Value(3.0).to_string(), "3.0");
  EXPECT_EQ(Value().to_string(), "None");
}

TEST(ValueTest, TellsIntegersFromReals) {
  EXPECT_TRUE(Value(1).is_int());
  EXPECT_FALSE(Value(1).is_real());
  EXPECT_TRUE(Value(1.0).is_real());
  EXPECT_FALSE(Value(true).is_int());
  // Equality takes the held type into account, so 1 and 1.0 differ although they are the same
  // number.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value("x"), Value(std::string_view("x")));
}

TEST(ValueTest, TypedReadsNameBothTypesOnMismatch) {
  // An integer can be read as a double, but the reverse is refused below: 2.5 does not become an
  // int.
  EXPECT_EQ(Value(3).as_double(), 3.0);
  EXPECT_EQ(Value(2.5).as_double(), 2.5);
  try {
    // The message is checked as well as the type, which EXPECT_THROW alone would not do.
    Value("N/A").as_double();
    FAIL() << "expected TypeError";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Expected float, got str");
  }
  EXPECT_THROW(Value(2.5).as_int(), TypeError);
  EXPECT_THROW(Value(1).as_bool(), TypeError);
  EXPECT_THROW(Value().as_text(), TypeError);
  EXPECT_THROW(Value(1).as_list(), TypeError);
  EXPECT_THROW(Value("2024-06-03").as_datetime(), TypeError);
}

TEST(NamedSettingsTest, KeepsFirstGivenOrderAndPrintsInIt) {
  NamedSettings s{{"foo", 1}, {"bar", "x"}};
  s.set("baz", 2.5);
  s.set("foo", Value());  // replaced in place, not moved to the end
  EXPECT_EQ(s.repr(), "{'foo': None, 'bar': 'x', 'baz': 2.5}");
  std::vector<std::string> names;
  for (const auto& [name, value] : s) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"foo", "bar", "baz"}));
  EXPECT_EQ(s.size(), 3u);
}

TEST(NamedSettingsTest, ReprOfOneIntegerSetting) {
  EXPECT_EQ(NamedSettings({{"foo", 1}}).repr(), "{'foo': 1}");
  EXPECT_EQ(NamedSettings().repr(), "{}");
}

TEST(NamedSettingsTest, DuplicateInitialNamesKeepTheLastValue) {
  // "a" keeps its first place ahead of "b" but takes 3, the later value.
  const NamedSettings s{{"a", 1}, {"b", 2}, {"a", 3}};
  EXPECT_EQ(s.repr(), "{'a': 3, 'b': 2}");
}

// A list of entries makes the settings that setting them one by one makes:
// first places kept, later values taken.
TEST(NamedSettingsTest, AListOfEntriesIsSetInOrder) {
  std::vector<NamedSettings::Entry> many;
  // `i % 1000` repeats every 1000 steps, and since 1000 is even the repeats have the same parity
  // and so the same prefix. That makes 1000 distinct names; "k1" comes with 1, 1001 and 2001 and
  // must end as 2001.
  for (int i = 0; i < 3000; ++i) {
    // Names short and long, each given three times.
    many.emplace_back((i % 2 ? "k" : "a setting name longer than a short text ") +
                          std::to_string(i % 1000),
                      i);
  }
  const std::vector<std::vector<NamedSettings::Entry>> cases = {
      {},
      {{"a", 1}},
      {{"a", 1}, {"b", 2}, {"a", 3}},
      {{"b", "x"}, {"a", Value()}, {"b", 2.5}, {"c", 1}, {"a", 4}},
      many,
  };
  for (const auto& entries : cases) {
    // Repeated calls of set are the yardstick for the constructor that takes the whole list.
    NamedSettings one_by_one;
    for (const auto& [name, value] : entries) one_by_one.set(name, value);
    EXPECT_EQ(NamedSettings(entries), one_by_one) << one_by_one.repr();
  }
  EXPECT_EQ(NamedSettings(many).size(), 1000u);
}

// A missing name is answered in two ways: find gives null, while at throws a KeyError whose
// message is the name in single quotes.
TEST(NamedSettingsTest, LookupOfAMissingName) {
  const NamedSettings s{{"dfield", "kline"}};
  EXPECT_TRUE(s.contains("dfield"));
  EXPECT_EQ(s.at("dfield"), Value("kline"));
  EXPECT_EQ(s.find("other"), nullptr);
  try {
    s.at("other");
    FAIL() << "expected KeyError";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'other'");
  }
}

}  // namespace
}  // namespace merrow_trader
