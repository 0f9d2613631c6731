// SPDX-License-Identifier: Apache-2.0
#include "gateway_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quayside {
namespace {

namespace mt = merrow_trader;

// Checks the exact wording of the two message builders against hand-made inputs, with no gateway
// or broker involved. The first test feeds section lists to where_entries_were_looked_for; the
// second passes entries with wrong and right keys to unknown_setting_lines.
TEST(GatewayEntryTest, MissingEntrySaysWhereItLookedAndWhatItFound) {
  const std::string file =
      "the configuration file '/desk.conf' named by MERROW_TRADER_CONFIG";
  // The cases are no sections, a name differing from 'Futu' only in case, and a longer name that
  // merely starts with it, which must bring no case hint.
  const struct {
    std::vector<std::string> found;
    std::string text;
  } cases[] = {
      {{}, "Looked in " + file + ": it has no sections."},
      {{"futu", "Futufutures"},
       "Looked in " + file +
           ": its sections are [futu], [Futufutures]. Section names are "
           "case-sensitive: [futu] would be [Futu]."},
      {{"Futucrypto"}, "Looked in " + file + ": its sections are [Futucrypto]."},
  };
  for (const auto& c : cases) {
    ModuleValues values;
    values.config_origin = file;
    values.gateway_names = c.found;
    EXPECT_EQ(where_entries_were_looked_for("Futu", values), c.text);
  }
}

TEST(GatewayEntryTest, UnknownSettingsAreNamedWithTheClosestKnownOne) {
  const mt::GatewayEntry entry{{"host", "127.0.0.1"},
                               {"prot", 11111},
                               {"pwd_unlcok_env", "X"},
                               {"pwd_unlock", "p"},
                               {"TIME_STEP", 5000}};
  // ElementsAre also fixes the count and order of the lines, so 'host' and 'pwd_unlock' must yield
  // none.
  EXPECT_THAT(
      unknown_setting_lines("Futu", entry),
      ::testing::ElementsAre(
          "GATEWAYS['Futu'] has an unknown setting 'prot'; did you mean 'port'?",
          "GATEWAYS['Futu'] has an unknown setting 'pwd_unlcok_env'; did you "
          "mean 'pwd_unlock_env'?",
          "GATEWAYS['Futu'] has an unknown setting 'TIME_STEP': TIME_STEP is a "
          "setting of the whole configuration; a configuration file gives it "
          "before its first section."));
  EXPECT_TRUE(unknown_setting_lines(
                  "Futu", {{"host", "h"}, {"port", 1}, {"pwd_unlock", "p"}})
                  .empty());
}

}  // namespace
}  // namespace quayside
