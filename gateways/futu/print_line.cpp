// SPDX-License-Identifier: Apache-2.0
#include "print_line.h"

#include <cstdio>
#include <string>

namespace quayside {

void print_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  for (char ch : line) {
    // A broker's text may hold a line break; written escaped, it cannot
    // split the message in two or pass for a line of its own.
    if (ch == '\n') {
      whole += "\\n";
    } else if (ch == '\r') {
      whole += "\\r";
    } else {
      whole.push_back(ch);
    }
  }
  whole.push_back('\n');
  // stdio locks the stream for the duration of one call, so one fwrite keeps
  // the line whole against writers on other threads.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quayside
