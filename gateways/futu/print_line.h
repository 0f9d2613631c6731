// SPDX-License-Identifier: Apache-2.0
// The gateway's printed lines. Lines come from the framework's thread and
// from push threads at once, so each is written whole, in one call.
#pragma once

#include <string_view>

namespace quayside {

// Writes `line` and a newline to standard output as one write, then
// flushes. A line break inside `line` is written as the two characters \n
// (\r likewise), so that every message is one line. Any thread.
void print_line(std::string_view line);

}  // namespace quayside
