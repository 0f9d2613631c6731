// SPDX-License-Identifier: Apache-2.0
#include "printable.h"

#include <gtest/gtest.h>

namespace sim_broker {
namespace {

TEST(PrintableTest, EscapesWhatIsNotPrintableAndCutsLongTexts) {
  const std::string long_text(200, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"futu-sdk-quote-42-1", "futu-sdk-quote-42-1"},
      {"two\nlines\r", "two\\x0alines\\x0d"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"back\\slash", "back\\x5cslash"},
      {"\xe4\xb8\xad", "\\xe4\\xb8\\xad"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {long_text, std::string(kPrintedBytes, 'a') + "...(200 bytes)"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(printable(in), out) << out;
}

TEST(PrintableTest, ALongTextOfNewlinesStaysOneShortLine) {
  const std::string text = printable(std::string(100000, '\n'));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_LT(text.size(), 4 * kPrintedBytes + 32);
}

}  // namespace
}  // namespace sim_broker
