// SPDX-License-Identifier: Apache-2.0
#include "printable.h"

namespace sim_broker {

// Escapes each byte on its own, the backslash included, so that an escape in the output can't be
// confused with the same characters sent by the client.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text.substr(0, kPrintedBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  if (text.size() > kPrintedBytes) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace sim_broker
