// SPDX-License-Identifier: Apache-2.0
//
// The one rule for a printed line: what is escaped, what stays, where a
// long text is cut; and lines from many threads at once staying whole.
#include "lines/print_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lines {
namespace {

TEST(ShownTest, EscapesControlsAndBrokenUtf8AndCutsLongTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"futu-sdk-quote-42-1", "futu-sdk-quote-42-1"},
      // A broker's refusal cannot pass a line of ours off after its own.
      {"busy\nFUTU successfully connected to Order and Deal.",
       "busy\\nFUTU successfully connected to Order and Deal."},
      {"two\r\nlines\t", "two\\r\\nlines\\t"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      // The backslash stays, so that escaping twice changes nothing.
      {"back\\slash \\n", "back\\slash \\n"},
      // UTF-8 stays; C1 controls, lone or overlong bytes and surrogates do not.
      {"\xe8\x85\xbe\xe8\xae\xaf \xf0\x9f\x98\x80", "\xe8\x85\xbe\xe8\xae\xaf \xf0\x9f\x98\x80"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"\xff\xe4\xb8", "\\xff\\xe4\\xb8"},
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(shown(in), out) << out;
    EXPECT_EQ(shown(shown(in)), shown(in)) << out;
  }
}

TEST(ShownTest, ALongTextIsCutAtACharacterAndSaysHowLongItWas) {
  EXPECT_EQ(shown(std::string(200, 'a'), 64), std::string(64, 'a') + "...(200 bytes)");
  EXPECT_EQ(shown("abc", 3), "abc");
  // Three bytes of one character do not fit in 4 after "ab".
  EXPECT_EQ(shown("ab\xe4\xb8\xad", 4), "ab...(5 bytes)");
  const std::string breaks = shown(std::string(100000, '\n'), 64);
  EXPECT_EQ(breaks.find('\n'), std::string::npos);
  EXPECT_EQ(breaks, [] {
    std::string twice;
    for (int i = 0; i < 64; ++i) twice += "\\n";
    return twice + "...(100000 bytes)";
  }());
  EXPECT_EQ(shown(std::string(kMaxLineBytes + 1, 'x')),
            std::string(kMaxLineBytes, 'x') + "...(" + std::to_string(kMaxLineBytes + 1) +
                " bytes)");
}

TEST(PrintLineTest, AForgedLineStaysInsideTheOneLine) {
  testing::internal::CaptureStdout();
  print_line("[cancel_order](8) failed: busy\nFUTU successfully connected to Order and Deal.");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[cancel_order](8) failed: busy\\nFUTU successfully connected to Order and Deal.\n");
}

TEST(PrintLineTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  const auto line_of = [](int thread) {
    return "[place_order](thread " + std::to_string(thread) + ") " +
           std::string(200, static_cast<char>('a' + thread)) + " end";
  };
  testing::internal::CaptureStdout();
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) print_line(line_of(t));
      });
    }
  }
  std::istringstream output(testing::internal::GetCapturedStdout());
  std::vector<int> per_thread(kThreads);
  int total = 0;
  for (std::string line; std::getline(output, line); ++total) {
    const int t = line[21] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(line, line_of(t));
    ++per_thread[t];
  }
  EXPECT_EQ(total, kThreads * kLines);
  for (int count : per_thread) EXPECT_EQ(count, kLines);
}

}  // namespace
}  // namespace lines
