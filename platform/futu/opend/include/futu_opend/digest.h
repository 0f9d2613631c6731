// SPDX-License-Identifier: Apache-2.0
// The digests the protocol uses: SHA1 of packet bodies, and MD5 of the
// trade password and of the WebSocket key, sent as lower-case hex.
#pragma once

#include <string>
#include <string_view>

#include "futu_opend/packet.h"

namespace opend {

Sha1 sha1(std::string_view bytes);
// 32 lower-case hex digits.
std::string md5_hex(std::string_view bytes);
// Compares two texts in time that depends only on their lengths, for
// secrets a peer sends.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace opend
