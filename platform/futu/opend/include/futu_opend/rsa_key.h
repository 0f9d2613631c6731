// SPDX-License-Identifier: Apache-2.0
// The RSA private key OpenD and its client share for protocol encryption:
// a PKCS#1 PEM file without a passphrase ("-----BEGIN RSA PRIVATE
// KEY-----"), as the broker's OpenD reads it. InitConnect and its reply
// travel encrypted with it (RsaCipher, body_cipher.h).
//
// The key is read once and immutable afterwards: any number of threads may
// use one RsaKey at once.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace opend {

// A key file that cannot serve: missing, unreadable, not an RSA private key
// in PKCS#1 PEM, protected by a passphrase, or too small. The text names
// the file and what to do; never anything of its content.
class KeyFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RsaKey {
 public:
  // The most plain bytes one piece carries, as the broker cuts them.
  static constexpr size_t kPlainPiece = 100;

  // Reads the key in `path`. Throws KeyFileError.
  static std::shared_ptr<const RsaKey> load(const std::string& path);
  ~RsaKey();
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  // The size of the key's modulus in bytes: that of each encrypted piece.
  size_t piece_size() const { return piece_size_; }
  // The path it was read from, for texts.
  const std::string& path() const { return path_; }

  // Appends `plain` encrypted to `out`: cut into pieces of at most
  // kPlainPiece bytes, each encrypted with the public half (PKCS#1 v1.5
  // padding). Throws std::runtime_error when OpenSSL fails.
  void encrypt(std::string_view plain, std::string& out) const;
  // Decrypts `sealed` (whole pieces, each decrypted with the private half)
  // into `out`, replacing what it held. False, `out` unspecified, when
  // `sealed` is not whole pieces or a piece does not decrypt.
  bool decrypt(std::string_view sealed, std::string& out) const;

 private:
  struct Pkey;
  RsaKey(std::string path, std::unique_ptr<Pkey> key);

  const std::string path_;
  const std::unique_ptr<Pkey> key_;
  const size_t piece_size_;
};

}  // namespace opend
