// SPDX-License-Identifier: Apache-2.0
#include "random_uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace quayside {

// Builds UUID text from 16 random bytes: random_uuid4 gathers them from getrandom, and
// format_uuid4 overwrites six bits with the version and variant, which leaves 122 random.
std::string format_uuid4(std::array<uint8_t, 16> bytes) {
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 split the bytes 4-2-2-2-6, two digits each.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

std::string random_uuid4() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got =
        getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // getrandom may return fewer bytes than asked, so the next call continues after those already
    // filled.
    filled += static_cast<size_t>(got);
  }
  return format_uuid4(bytes);
}

}  // namespace quayside
