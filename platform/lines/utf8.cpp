// SPDX-License-Identifier: Apache-2.0
#include "lines/utf8.h"

namespace lines {

// Decodes UTF-8 one character at a time; is_utf8 repeats the decoder over the text and stops at
// the first character it rejects.
Utf8Character utf8_front(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continues = [&](size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead};
  size_t length = 0;
  unsigned long code = 0;
  // 0xc0 and 0xc1 could only begin overlong forms, so they are refused.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {};
  }
  for (size_t i = 1; i < length; ++i) {
    if (!continues(i)) return {};
    code = (code << 6) | (byte(i) & 0x3f);
  }
  // Indexed by length: e0 80 80 decodes to 0, below 0x800, so it is overlong.
  static constexpr unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return {};
  return {length, code};
}

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const size_t length = utf8_front(text).length;
    // Removing zero bytes would loop forever.
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace lines
