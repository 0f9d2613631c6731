// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/digest.h"

// SHA1_Init and its kin are deprecated in OpenSSL 3 in favour of EVP, but
// still built; see sha1() for why they are used here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace opend {
namespace {

using Algorithm = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The algorithm, fetched from OpenSSL's providers once: EVP_Digest with
// EVP_sha1() fetches it on every call (a lock and a table search) and
// makes a context each time, which for a push's SHA1 costs several times
// the hash itself. Kept for the whole process.
Algorithm fetch(const char* name) {
  Algorithm md(EVP_MD_fetch(nullptr, name, nullptr), &EVP_MD_free);
  if (!md) throw std::runtime_error(std::string("OpenSSL offers no ") + name);
  return md;
}

// A digest through OpenSSL's EVP interface (the low-level SHA1 and MD5
// calls are deprecated in OpenSSL 3), in a context each thread keeps.
template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::string_view bytes) {
  thread_local const Context ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<uint8_t, N> out{};
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1 || size != N) {
    throw std::runtime_error("OpenSSL digest failed");
  }
  return out;
}

}  // namespace

Sha1 sha1(std::string_view bytes) {
  // Every packet's body is hashed, on both sides. Through EVP each digest
  // costs an allocation and its cleansing, and an initialisation that asks
  // for the provider again: about 30 ns more than the hash of a quote push
  // (some 170 ns), where the SHA1 functions on a context on the stack run
  // the same code (with SHA instructions where the processor has them).
  SHA_CTX ctx;
  Sha1 out{};
  if (SHA1_Init(&ctx) != 1 || SHA1_Update(&ctx, bytes.data(), bytes.size()) != 1 ||
      SHA1_Final(out.data(), &ctx) != 1) {
    throw std::runtime_error("OpenSSL SHA1 failed");
  }
  return out;
}

std::string md5_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  static const Algorithm md = fetch("MD5");
  const auto md5 = digest<16>(md.get(), bytes);
  std::string hex;
  hex.reserve(32);
  for (uint8_t b : md5) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xf]);
  }
  return hex;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace opend
