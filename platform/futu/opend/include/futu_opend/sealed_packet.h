// SPDX-License-Identifier: Apache-2.0
// Packets of an encrypted connection on the way out: the header as for a
// plain packet but for its length, which counts the sealed body; the SHA1
// stays that of the plain body. The way in is PacketReader::set_cipher.
// Thread-safe as far as the cipher is (one thread at a time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "futu_opend/body_cipher.h"

namespace opend {

// Appends the packet of `body` to `out`, its body sealed with `cipher`.
// Throws PacketError for a body whose plain or sealed size is over
// kMaxBody.
void append_sealed_packet(std::string& out, uint32_t proto_id, uint32_t serial,
                          std::string_view body, BodyCipher& cipher);

// Appends each of the whole plain packets in `packets` (append_packet's)
// to `out`, its body sealed with `cipher`. Throws PacketError when
// `packets` is not a run of whole packets or a sealed body would be over
// kMaxBody.
void seal_packets(std::string_view packets, BodyCipher& cipher, std::string& out);

}  // namespace opend
