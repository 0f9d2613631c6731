// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/rsa_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstring>

#include "futu_opend/transport.h"

namespace opend {

struct RsaKey::Pkey {
  explicit Pkey(EVP_PKEY* k) : key(k) {}
  ~Pkey() { EVP_PKEY_free(key); }
  EVP_PKEY* const key;
};

namespace {

// Far above any RSA key file (a 4096-bit key takes about 3.2 kB): a larger
// file is no key, and is not read into memory.
constexpr off_t kMostFileBytes = 64 * 1024;
// PKCS#1 v1.5 padding takes 11 bytes of each piece.
constexpr size_t kPaddingBytes = 11;

// Bytes that held key material, wiped before their memory goes back.
struct Wiped {
  std::string bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  ERR_clear_error();  // nothing of the key is left for a later error text
  throw KeyFileError("RSA key file " + path + " " + why);
}

std::string converting(const std::string& path) {
  return "convert it with: openssl rsa -in " + path + " -out NEW_FILE -traditional";
}

void read_file(const std::string& path, Wiped& into) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) refuse(path, "cannot be opened: " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) refuse(path, "cannot be read: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) refuse(path, "is not a regular file");
  if (st.st_size > kMostFileBytes) {
    refuse(path, "is " + std::to_string(st.st_size) + " bytes, too large for a key file");
  }
  into.bytes.resize(static_cast<size_t>(kMostFileBytes) + 1);
  size_t got = 0;
  while (got < into.bytes.size()) {
    const ssize_t n = ::read(fd.get(), into.bytes.data() + got, into.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse(path, "cannot be read: " + errno_text(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > static_cast<size_t>(kMostFileBytes)) refuse(path, "grew too large while it was read");
  OPENSSL_cleanse(into.bytes.data() + got, into.bytes.size() - got);
  into.bytes.resize(got);
}

// One PEM block as OpenSSL hands it out, freed with it; its DER, the key
// itself, wiped first.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<size_t>(length));
  }
};

// The DER of the file's first PEM block, checked to be a PKCS#1 RSA
// private key without a passphrase.
EVP_PKEY* parse_pem(const std::string& path, const Wiped& file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(file.bytes.data(), static_cast<int>(file.bytes.size())), &BIO_free);
  if (!bio) refuse(path, "cannot be read: OpenSSL has no memory");
  PemBlock block;
  if (PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.length) != 1) {
    refuse(path, "holds no PEM block; OpenD and the SDK read an RSA private key in PKCS#1 PEM "
                 "(\"-----BEGIN RSA PRIVATE KEY-----\")");
  }
  const std::string kind = block.name;
  const bool passphrase = std::strstr(block.header, "ENCRYPTED") != nullptr;
  if (kind == "ENCRYPTED PRIVATE KEY" || (kind == "RSA PRIVATE KEY" && passphrase)) {
    refuse(path, "is protected by a passphrase; OpenD reads keys without one: " +
                     converting(path));
  }
  if (kind == "PRIVATE KEY") {
    refuse(path, "holds a PKCS#8 key; OpenD reads PKCS#1 (\"BEGIN RSA PRIVATE KEY\"): " +
                     converting(path));
  }
  if (kind != "RSA PRIVATE KEY") {
    refuse(path, "holds a \"" + kind + "\", not an RSA private key (\"RSA PRIVATE KEY\")");
  }
  const unsigned char* at = block.data;
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &at, block.length);
  if (!key || at != block.data + block.length) {
    EVP_PKEY_free(key);
    refuse(path, "does not hold a readable RSA private key");
  }
  return key;
}

using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

Context context_for(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
  Context ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), &EVP_PKEY_CTX_free);
  if (!ctx || init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return Context(nullptr, &EVP_PKEY_CTX_free);
  }
  return ctx;
}

}  // namespace

std::shared_ptr<const RsaKey> RsaKey::load(const std::string& path) {
  Wiped file;
  read_file(path, file);
  auto key = std::make_unique<Pkey>(parse_pem(path, file));
  const int bits = EVP_PKEY_get_bits(key->key);
  if (static_cast<size_t>(EVP_PKEY_get_size(key->key)) < kPlainPiece + kPaddingBytes) {
    refuse(path, "holds a key of " + std::to_string(bits) +
                     " bits, too small for InitConnect's 100-byte pieces (at least 888 bits; "
                     "the broker suggests 1024)");
  }
  return std::shared_ptr<const RsaKey>(new RsaKey(path, std::move(key)));
}

RsaKey::RsaKey(std::string path, std::unique_ptr<Pkey> key)
    : path_(std::move(path)),
      key_(std::move(key)),
      piece_size_(static_cast<size_t>(EVP_PKEY_get_size(key_->key))) {}

RsaKey::~RsaKey() = default;

void RsaKey::encrypt(std::string_view plain, std::string& out) const {
  const Context ctx = context_for(key_->key, &EVP_PKEY_encrypt_init);
  if (!ctx) throw std::runtime_error("OpenSSL cannot encrypt with the RSA key");
  for (size_t at = 0; at < plain.size(); at += kPlainPiece) {
    const std::string_view piece = plain.substr(at, kPlainPiece);
    const size_t start = out.size();
    out.resize(start + piece_size_);
    size_t written = piece_size_;
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + start),
                         &written, reinterpret_cast<const unsigned char*>(piece.data()),
                         piece.size()) != 1 ||
        written != piece_size_) {
      ERR_clear_error();
      throw std::runtime_error("OpenSSL failed to encrypt with the RSA key");
    }
  }
}

bool RsaKey::decrypt(std::string_view sealed, std::string& out) const {
  out.clear();
  if (sealed.size() % piece_size_ != 0) return false;
  // Room for all of it at once: a reallocation would leave a copy of the
  // plain bytes behind in freed memory.
  out.reserve(sealed.size());
  const Context ctx = context_for(key_->key, &EVP_PKEY_decrypt_init);
  if (!ctx) throw std::runtime_error("OpenSSL cannot decrypt with the RSA key");
  for (size_t at = 0; at < sealed.size(); at += piece_size_) {
    const size_t start = out.size();
    out.resize(start + piece_size_);
    size_t written = piece_size_;
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + start),
                         &written,
                         reinterpret_cast<const unsigned char*>(sealed.data() + at),
                         piece_size_) != 1) {
      ERR_clear_error();
      return false;
    }
    out.resize(start + written);
  }
  return true;
}

}  // namespace opend
