// SPDX-License-Identifier: Apache-2.0
//
// One printed line, the same way everywhere. Lines come from several threads
// at once and carry text from outside (a broker's refusal, a client's
// name), so each is written whole, in one call, and nothing in it can end
// the line early or pass for a line of its own.
//
// The rule for what a line shows: a line break, a tab and every other
// control byte (below 0x20, 0x7f, the C1 controls U+0080 to U+009F) and
// every byte that is not part of valid UTF-8 is written escaped (\n, \r,
// \t, else \xNN); printable ASCII and the rest of UTF-8 stay as they are.
// The backslash stays too, so that escaping what is already escaped changes
// nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lines {

// The most bytes of one line that are printed; the rest is cut.
inline constexpr size_t kMaxLineBytes = size_t{1} << 16;

// `text` escaped by the rule above; when it is longer than `max_bytes`,
// only its first `max_bytes` bytes (not splitting a character), followed by
// "...(N bytes)", N being the length of the whole text. Pure; any thread.
std::string shown(std::string_view text, size_t max_bytes = kMaxLineBytes);

// Writes shown(line) and a newline to standard output as one write, then
// flushes. Any thread.
void print_line(std::string_view line);

}  // namespace lines
