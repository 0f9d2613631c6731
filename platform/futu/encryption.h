// SPDX-License-Identifier: Apache-2.0
// A context's protocol encryption: off, or on with the RSA private key
// file FUTU_SDK_RSA_KEY_FILE names, the one its OpenD is configured with
// (docs/opend-protocol.md, "Encryption"). The key is read once, when the
// context opens; every connection of the context, a new one after a loss
// included, says InitConnect under RSA and then seals each packet both
// ways with the AES key InitConnect's reply carries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "futu_opend/connection_ciphers.h"
#include "futu_opend/packet.h"
#include "futu_opend/rsa_key.h"

namespace futu::detail {

inline constexpr std::string_view kRsaKeySetting = "FUTU_SDK_RSA_KEY_FILE";

class Encryption {
 public:
  // Off.
  Encryption() = default;
  // Reads the key of FUTU_SDK_RSA_KEY_FILE; off when it is unset or empty.
  // Throws opend::KeyFileError with one text naming the file.
  static Encryption from_environment();

  bool on() const { return key_ != nullptr; }
  // InitConnect's packetEncAlgo: FTAES_ECB (0), the broker's default, when
  // on; none (-1) when off.
  int32_t packet_enc_algo() const { return on() ? 0 : -1; }

  // The ciphers of a new connection's InitConnect and its reply: RSA both
  // ways when on, none when off.
  opend::ConnectionCiphers for_init_connect() const;
  // The ciphers of every packet after InitConnect, with its reply's
  // `conn_aes_key` as raw bytes: AES both ways when on, none when off.
  // Throws std::invalid_argument for a key that is not 16 bytes.
  opend::ConnectionCiphers for_session(std::string_view conn_aes_key) const;

  // Why InitConnect failed, for an OpenD at `peer` whose reply could not
  // be read (`why`; a plain connection's failed SHA1 is an OpenD that
  // encrypts), or that closed the connection instead of answering.
  std::string unreadable_reply(const std::string& peer, const opend::PacketError& why) const;
  std::string closed_during_init(const std::string& peer) const;

 private:
  explicit Encryption(std::shared_ptr<const opend::RsaKey> key) : key_(std::move(key)) {}
  // "FUTU_SDK_RSA_KEY_FILE (/path/key.pem)".
  std::string setting() const;

  std::shared_ptr<const opend::RsaKey> key_;
};

}  // namespace futu::detail
