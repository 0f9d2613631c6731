// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/connection_ciphers.h"

#include "futu_opend/packet.h"
#include "futu_opend/sealed_packet.h"

namespace opend {

// Builds the pair of ciphers for each stage of a connection and frames outgoing packets with the
// sending one; without a key both stay null, which means plain packets.
ConnectionCiphers ConnectionCiphers::for_init_connect(const std::shared_ptr<const RsaKey>& key) {
  if (!key) return {};
  return {std::make_unique<RsaCipher>(key), std::make_unique<RsaCipher>(key)};
}

ConnectionCiphers ConnectionCiphers::for_session(std::string_view conn_aes_key) {
  // Two objects, since one cipher serves a single direction and the two may run on different
  // threads.
  return {std::make_unique<AesEcbCipher>(conn_aes_key),
          std::make_unique<AesEcbCipher>(conn_aes_key)};
}

std::string ConnectionCiphers::packet(uint32_t proto_id, uint32_t serial, std::string_view body) {
  if (!sending) return encode_packet(proto_id, serial, body);
  std::string out;
  append_sealed_packet(out, proto_id, serial, body, *sending);
  return out;
}

}  // namespace opend
