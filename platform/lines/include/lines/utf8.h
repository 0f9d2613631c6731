// SPDX-License-Identifier: Apache-2.0
// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
// past U+10FFFF. Shared by the line rule and by peers' texts that a
// protocol requires to be UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace lines {

// A character decoded from the front of a text.
struct Utf8Character {
  size_t length = 0;        // bytes it takes; 0 when the front is not UTF-8
  unsigned long code = 0;   // its code point
};

// The character at the front of `text` (which is not empty). Pure.
Utf8Character utf8_front(std::string_view text);

// True when the whole of `text` is UTF-8. Pure.
bool is_utf8(std::string_view text);

}  // namespace lines
