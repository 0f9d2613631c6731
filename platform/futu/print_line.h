// SPDX-License-Identifier: Apache-2.0
// The SDK's own printed lines. They come from receiving threads while the
// application prints on its own, so each line is written whole.
#pragma once

#include <string_view>

namespace futu::detail {

// Writes `line` and a newline to standard output in one write, then
// flushes. Any thread.
void print_line(std::string_view line);

}  // namespace futu::detail
