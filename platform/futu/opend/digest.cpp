#include "futu_opend/digest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace opend {
namespace {

// One-shot digest through OpenSSL's EVP interface (the low-level SHA1 and
// MD5 calls are deprecated in OpenSSL 3).
template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::string_view bytes) {
  std::array<uint8_t, N> out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr) != 1 ||
      size != N) {
    throw std::runtime_error("OpenSSL digest failed");
  }
  return out;
}

}  // namespace

Sha1 sha1(std::string_view bytes) { return digest<20>(EVP_sha1(), bytes); }

std::string md5_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto md5 = digest<16>(EVP_md5(), bytes);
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
