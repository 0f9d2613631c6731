// The gateway's printed lines. Lines come from the framework's thread and
// from push threads at once, so each is written whole, in one call.
#pragma once

#include <string_view>

namespace quayside {

// Writes `line` and a newline to standard output as one write, then
// flushes. Any thread.
void print_line(std::string_view line);

}  // namespace quayside
