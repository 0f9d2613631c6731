// SPDX-License-Identifier: Apache-2.0
#include "setting_lines/setting_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace setting_lines {
namespace {

// Checks the comment rule on single lines through content, then the walk over a whole text through
// Reader. The first test pairs raw lines with what must be left of them, including lines that end
// up empty; the second shows that such lines are skipped but still counted.
TEST(SettingLinesTest, CommentsStartAtALineOrAfterABlank) {
  const struct {
    std::string_view line;
    std::string_view content;
  } cases[] = {
      {"# a whole line", ""},
      {"   # indented", ""},
      {"kind = hk_stock        # hk_stock | us_stock", "kind = hk_stock"},
      {"price = 300\t# tab before", "price = 300"},
      {"pwd_unlock = s3cret#007", "pwd_unlock = s3cret#007"},
      {"a = b#c # d", "a = b#c"},
      {"  host = 127.0.0.1  \r", "host = 127.0.0.1"},
      {"#", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content(c.line), c.content) << c.line;
  }
}

TEST(SettingLinesTest, ReaderSkipsEmptyLinesAndCountsEveryLine) {
  Reader reader("# head\n\n[Futu]\r\n  \nport = 1 # x\nlast");
  std::vector<std::pair<int, std::string>> seen;
  while (const auto line = reader.next()) {
    seen.emplace_back(line->number, std::string(line->text));
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {3, "[Futu]"}, {5, "port = 1"}, {6, "last"}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace setting_lines
