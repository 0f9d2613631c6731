// SPDX-License-Identifier: Apache-2.0
#include "printable.h"

#include <gtest/gtest.h>

namespace sim_broker {
namespace {

// A client's text is shown by the one rule for printed lines, and shorter
// than a whole line.
TEST(PrintableTest, EscapesWhatIsNotPrintableAndCutsLongTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"futu-sdk-quote-42-1", "futu-sdk-quote-42-1"},
      {"two\nlines\r", "two\\nlines\\r"},
      {"\x1b[31mred\xff", "\\x1b[31mred\\xff"},
      {std::string(200, 'a'), std::string(kPrintedBytes, 'a') + "...(200 bytes)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(printable(in), out) << out;
}

}  // namespace
}  // namespace sim_broker
