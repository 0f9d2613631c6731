// SPDX-License-Identifier: Apache-2.0
// One connection's ciphers, as either end holds them: one per direction,
// none on a plain connection; RSA for InitConnect and its reply, then AES
// with the key the reply carries. `sending` is used by one thread at a
// time (the sender's lock), `receiving` by the thread that reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "futu_opend/body_cipher.h"
#include "futu_opend/rsa_key.h"

namespace opend {

struct ConnectionCiphers {
  std::unique_ptr<BodyCipher> sending;
  std::unique_ptr<BodyCipher> receiving;

  // RSA both ways with `key`; none without a key.
  static ConnectionCiphers for_init_connect(const std::shared_ptr<const RsaKey>& key);
  // AES both ways with InitConnect's `conn_aes_key`, its bytes as they
  // are. Throws std::invalid_argument for a key that is not 16 bytes.
  static ConnectionCiphers for_session(std::string_view conn_aes_key);

  // The packet of `body`, sealed when the connection encrypts. Throws
  // PacketError for a body over the limit.
  std::string packet(uint32_t proto_id, uint32_t serial, std::string_view body);
};

}  // namespace opend
