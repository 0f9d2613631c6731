// SPDX-License-Identifier: Apache-2.0
//
// The lines of a setting file, as both of ours read them (the framework's
// configuration and the simulated broker's universe): one rule for
// comments and blank lines, so that what a user learnt in one holds in the
// other.
//
// A '#' at the start of a line, or after a blank (space or tab), begins a
// comment that runs to the end of the line; a '#' inside a word is kept
// ("s3cret#007"). What is left is trimmed of blanks and a carriage return;
// a line left empty is skipped. A value can therefore not hold " #".
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace setting_lines {

// A line with content: its number (the first line is 1) and its text,
// comment and surrounding blanks removed, never empty.
struct Line {
  int number;
  std::string_view text;
};

// The blanks of a setting line; a carriage return counts as one.
inline constexpr std::string_view kBlank = " \t\r";

// `text` without the blanks around it. Pure.
inline std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// `line` without its comment and surrounding blanks. Pure.
inline std::string_view content(std::string_view line) {
  for (size_t at = line.find('#'); at != std::string_view::npos;
       at = line.find('#', at + 1)) {
    if (at == 0 || kBlank.find(line[at - 1]) != std::string_view::npos) {
      line = line.substr(0, at);
      break;
    }
  }
  return trimmed(line);
}

// Hands out the lines of `text` that have content, in order. The views
// point into `text`, which must outlive them. Not thread-safe.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // The next line with content, or nullopt at the end of the text.
  std::optional<Line> next() {
    while (!rest_.empty()) {
      const size_t end = rest_.find('\n');
      const std::string_view line = content(rest_.substr(0, end));
      rest_ = end == std::string_view::npos ? std::string_view{}
                                            : rest_.substr(end + 1);
      ++number_;
      if (!line.empty()) return Line{number_, line};
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
  int number_ = 0;
};

}  // namespace setting_lines
