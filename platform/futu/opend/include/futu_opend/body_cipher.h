// SPDX-License-Identifier: Apache-2.0
// How an encrypted connection's packet bodies travel: the layer between the
// packets (packet.h) and the byte stream. The header keeps the SHA1 of the
// plain body and counts the sealed bytes; only the body is sealed.
//
// Two ciphers, as the broker documents them: RSA pieces for InitConnect and
// its reply, then AES-128 in the broker's modified ECB (FTAES_ECB) with the
// key InitConnect's reply carries. connection_ciphers.h switches between
// them. One object serves one direction of one connection, one thread at a
// time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "futu_opend/rsa_key.h"

namespace opend {

class BodyCipher {
 public:
  virtual ~BodyCipher() = default;

  // Appends the sealed form of `plain` to `out`.
  virtual void seal(std::string_view plain, std::string& out) = 0;
  // Opens the sealed body held in `bytes[0, size)` in place: the plain
  // body is then `bytes[0, result)`. Throws PacketError, `bytes` untouched,
  // for a body no peer of this cipher sends.
  virtual size_t open(char* bytes, size_t size) = 0;
  // The size seal() makes of `plain_size` bytes.
  virtual size_t sealed_size(size_t plain_size) const = 0;
};

// The broker's modified AES-128-ECB: the body padded with zero bytes to a
// whole number of 16-byte blocks and encrypted block by block, then one
// block in the clear, zero but for its last byte, the body's length
// modulo 16. The 16 key bytes are used as they are.
class AesEcbCipher final : public BodyCipher {
 public:
  static constexpr size_t kBlock = 16;

  // Throws std::invalid_argument for a key that is not 16 bytes, and
  // std::runtime_error when OpenSSL fails.
  explicit AesEcbCipher(std::string_view key);
  // A new connection's key as OpenD's InitConnect reply carries it: a
  // text of 16 characters (connAESKey is a protobuf string), drawn from
  // 64 letters, digits and signs by OpenSSL's generator: 96 bits.
  static std::string random_key();
  ~AesEcbCipher() override;
  AesEcbCipher(const AesEcbCipher&) = delete;
  AesEcbCipher& operator=(const AesEcbCipher&) = delete;

  void seal(std::string_view plain, std::string& out) override;
  size_t open(char* bytes, size_t size) override;
  size_t sealed_size(size_t plain_size) const override;

 private:
  struct Contexts;
  std::unique_ptr<Contexts> ctx_;
};

// InitConnect's form: the body in RSA pieces (rsa_key.h).
class RsaCipher final : public BodyCipher {
 public:
  explicit RsaCipher(std::shared_ptr<const RsaKey> key);

  void seal(std::string_view plain, std::string& out) override;
  size_t open(char* bytes, size_t size) override;
  size_t sealed_size(size_t plain_size) const override;

 private:
  const std::shared_ptr<const RsaKey> key_;
  std::string plain_;  // what open() decrypts, before it goes in place
};

}  // namespace opend
