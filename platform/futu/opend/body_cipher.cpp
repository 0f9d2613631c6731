// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/body_cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "futu_opend/packet.h"

namespace opend {

// One context per direction, each set up once with the key: ECB carries
// nothing from block to block, so with padding off every update stands on
// its own and no finalisation is needed.
struct AesEcbCipher::Contexts {
  using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
  // Either allocation may give null; the AesEcbCipher constructor checks for that before using the
  // context.
  Context encrypt{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
  Context decrypt{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

namespace {

const unsigned char* bytes_of(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* bytes_of(char* p) { return reinterpret_cast<unsigned char*>(p); }

// Runs `size` bytes (whole blocks) through `ctx` from `in` to `out`.
void update(EVP_CIPHER_CTX* ctx, const char* in, char* out, size_t size) {
  int written = 0;
  // An empty run is skipped, so a null `in` with size 0 never reaches OpenSSL. With padding off
  // and whole blocks, an update writes exactly as many bytes as it reads; any other count is a
  // failure.
  if (size > 0 && (EVP_CipherUpdate(ctx, bytes_of(out), &written, bytes_of(in),
                                    static_cast<int>(size)) != 1 ||
                   static_cast<size_t>(written) != size)) {
    // OpenSSL's error queue belongs to the thread, so an entry left here could be taken for the
    // failure of a later, unrelated call.
    ERR_clear_error();
    throw std::runtime_error("OpenSSL failed to run AES-128-ECB");
  }
}

}  // namespace

AesEcbCipher::AesEcbCipher(std::string_view key) : ctx_(std::make_unique<Contexts>()) {
  if (key.size() != kBlock) {
    throw std::invalid_argument("an AES-128 key is 16 bytes, not " + std::to_string(key.size()));
  }
  for (auto* ctx : {ctx_->encrypt.get(), ctx_->decrypt.get()}) {
    // The last argument gives the direction, 1 to encrypt and 0 to decrypt.
    if (!ctx || EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, bytes_of(key.data()),
                                  nullptr, ctx == ctx_->encrypt.get() ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
      ERR_clear_error();
      throw std::runtime_error("OpenSSL cannot set up AES-128-ECB");
    }
  }
}

// Defined here because Contexts is a complete type only in this file, which its unique_ptr needs
// to delete it.
AesEcbCipher::~AesEcbCipher() = default;

std::string AesEcbCipher::random_key() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char drawn[kBlock];
  if (RAND_bytes(drawn, sizeof drawn) != 1) {
    ERR_clear_error();
    throw std::runtime_error("OpenSSL's random generator failed");
  }
  std::string key(kBlock, '\0');
  // 256 is a multiple of 64, so the remainder favours no letter.
  for (size_t i = 0; i < kBlock; ++i) key[i] = kLetters[drawn[i] % 64];
  OPENSSL_cleanse(drawn, sizeof drawn);
  return key;
}

size_t AesEcbCipher::sealed_size(size_t plain_size) const {
  // Rounds up to whole blocks and adds the trailer: 0 bytes give 16, 5 give 32, 16 give 32 and 17
  // give 48.
  return (plain_size + kBlock - 1) / kBlock * kBlock + kBlock;
}

// Appends to `out` and keeps what it already holds. `plain` must not point into `out`, since the
// resize may move the buffer.
void AesEcbCipher::seal(std::string_view plain, std::string& out) {
  const size_t whole = plain.size() / kBlock * kBlock;
  const size_t tail = plain.size() - whole;
  const size_t start = out.size();
  out.resize(start + sealed_size(plain.size()));
  char* at = out.data() + start;
  update(ctx_->encrypt.get(), plain.data(), at, whole);
  if (tail > 0) {
    // The tail is copied into a zeroed block, both to pad it and to avoid reading past the end of
    // `plain`.
    char last[kBlock] = {};
    std::memcpy(last, plain.data() + whole, tail);
    update(ctx_->encrypt.get(), last, at + whole, kBlock);
    OPENSSL_cleanse(last, sizeof last);
  }
  char* trailer = out.data() + out.size() - kBlock;
  std::memset(trailer, 0, kBlock);
  // The trailer stays unencrypted. For 20 bytes of plain text it ends in 4; for 32 it ends in 0,
  // meaning the last block is full.
  trailer[kBlock - 1] = static_cast<char>(tail);
}

// Decrypts in place and returns the plain length. All checks of the layout come before the
// decryption, so a body refused by them is left as it came.
size_t AesEcbCipher::open(char* bytes, size_t size) {
  if (size == 0 || size % kBlock != 0) {
    throw PacketError("its AES body of " + std::to_string(size) +
                      " bytes is not a whole number of 16-byte blocks ending in the trailer");
  }
  const char* trailer = bytes + size - kBlock;
  if (std::any_of(trailer, trailer + kBlock - 1, [](char c) { return c != 0; })) {
    throw PacketError("its AES trailer block is not zero before its length byte");
  }
  // Unsigned, because a plain char may be signed and 255 would then read as -1 and pass the check
  // below.
  const auto mod_len = static_cast<uint8_t>(trailer[kBlock - 1]);
  if (mod_len >= kBlock) {
    throw PacketError("its AES trailer's length byte is " + std::to_string(mod_len) +
                      ", above 15");
  }
  const size_t blocks = size - kBlock;
  // Without this check the return below would compute 0 - 16 + mod_len and wrap around.
  if (blocks == 0 && mod_len != 0) {
    throw PacketError("its AES trailer counts " + std::to_string(mod_len) +
                      " bytes of a last block that is not there");
  }
  update(ctx_->decrypt.get(), bytes, bytes, blocks);
  // A 48-byte body with mod_len 4 has 32 bytes of blocks and gives 32 - 16 + 4 = 20.
  return mod_len == 0 ? blocks : blocks - kBlock + mod_len;
}

RsaCipher::RsaCipher(std::shared_ptr<const RsaKey> key) : key_(std::move(key)) {}

size_t RsaCipher::sealed_size(size_t plain_size) const {
  // Each started piece of plain text becomes one full piece of the key's size; empty text gives an
  // empty body.
  return (plain_size + RsaKey::kPlainPiece - 1) / RsaKey::kPlainPiece * key_->piece_size();
}

void RsaCipher::seal(std::string_view plain, std::string& out) { key_->encrypt(plain, out); }

size_t RsaCipher::open(char* bytes, size_t size) {
  if (size % key_->piece_size() != 0) {
    throw PacketError("its RSA body of " + std::to_string(size) +
                      " bytes is not a whole number of " + std::to_string(key_->piece_size()) +
                      "-byte pieces");
  }
  // Decrypts into plain_ rather than over `bytes`, so a body that fails is left unchanged.
  if (!key_->decrypt(std::string_view(bytes, size), plain_)) {
    throw PacketError("its RSA body does not decrypt with the key in " + key_->path());
  }
  // The plain text fits, as PKCS#1 padding makes each piece longer than what it carries.
  std::memcpy(bytes, plain_.data(), plain_.size());
  // Wipes the clear text from the member, which would otherwise hold it until the next call.
  OPENSSL_cleanse(plain_.data(), plain_.size());
  return plain_.size();
}

}  // namespace opend
