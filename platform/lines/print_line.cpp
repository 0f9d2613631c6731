// SPDX-License-Identifier: Apache-2.0
#include "lines/print_line.h"

#include <algorithm>
#include <cstdio>

#include "lines/utf8.h"

namespace lines {

namespace {

// The length of the valid UTF-8 sequence at the front of `text` that
// encodes a printable character (not a C1 control), or 0.
size_t printable_sequence(std::string_view text) {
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
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      if (at + 1 > max_bytes) break;
      out += static_cast<char>(byte);
      ++at;
    } else if (const size_t length = byte >= 0x80 ? printable_sequence(text.substr(at)) : 0) {
      if (at + length > max_bytes) break;
      out.append(text.substr(at, length));
      at += length;
    } else {
      if (at + 1 > max_bytes) break;
      escape_byte(byte, out);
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
