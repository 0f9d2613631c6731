// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/sealed_packet.h"

#include "futu_opend/digest.h"
#include "futu_opend/packet.h"

namespace opend {
namespace {

// Builds encrypted packets at the end of a caller's string, either from one plain body or from
// whole packets laid end to end. Both ways meet in append_sealed, which writes the header before
// the body, so the encrypted length has to come from sealed_size before anything is sealed. The
// digest is taken over the plain body for a new packet and carried over unchanged for an existing
// one.
void append_sealed(std::string& out, PacketHeader header, std::string_view body,
                   BodyCipher& cipher) {
  const size_t sealed = cipher.sealed_size(body.size());
  if (sealed > kMaxBody) {
    throw PacketError("packet body of " + std::to_string(body.size()) + " bytes, " +
                      std::to_string(sealed) + " encrypted, exceeds the limit of " +
                      std::to_string(kMaxBody));
  }
  header.body_length = static_cast<uint32_t>(sealed);
  append_header(out, header);
  cipher.seal(body, out);
}

}  // namespace

void append_sealed_packet(std::string& out, uint32_t proto_id, uint32_t serial,
                          std::string_view body, BodyCipher& cipher) {
  // A sealed body is always longer than the plain one: its limit is the
  // one that matters.
  append_sealed(out, PacketHeader{proto_id, serial, 0, sha1(body)}, body, cipher);
}

// Packets ahead of a bad one are already in `out` when this throws.
void seal_packets(std::string_view packets, BodyCipher& cipher, std::string& out) {
  while (!packets.empty()) {
    const auto header = decode_header(packets);
    if (!header || packets.size() - kHeaderSize < header->body_length) {
      throw PacketError("only part of a packet to encrypt");
    }
    append_sealed(out, *header, packets.substr(kHeaderSize, header->body_length), cipher);
    packets.remove_prefix(kHeaderSize + header->body_length);
  }
}

}  // namespace opend
