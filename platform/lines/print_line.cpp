// SPDX-License-Identifier: Apache-2.0
#include "lines/print_line.h"

#include <algorithm>
#include <cstdio>

#include "lines/utf8.h"

namespace lines {

namespace {

// The bytes of the character at the front of `text` (which is not empty)
// when it is shown as it is: printable ASCII, or valid UTF-8 past the C1
// controls. 0 when its first byte is escaped.
size_t kept_as_is(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text.front());
  if (byte < 0x80) return byte >= 0x20 && byte < 0x7f ? 1 : 0;
  const Utf8Character c = utf8_front(text);
  return c.code <= 0x9f ? 0 : c.length;
}

void escape_byte(unsigned char byte, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
  }
}

}  // namespace

std::string shown(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes) + 16);
  size_t at = 0;
  while (at < text.size()) {
    const size_t kept = kept_as_is(text.substr(at));
    // An escaped byte takes one byte of the text.
    if (at + std::max<size_t>(kept, 1) > max_bytes) break;
    if (kept > 0) {
      out.append(text.substr(at, kept));
      at += kept;
    } else {
      escape_byte(static_cast<unsigned char>(text[at]), out);
      ++at;
    }
  }
  if (at < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

void print_line(std::string_view line) {
  std::string whole = shown(line);
  whole.push_back('\n');
  // stdio locks the stream for the duration of one call, so one fwrite keeps
  // the line whole against writers on other threads.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace lines
