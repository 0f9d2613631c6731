// SPDX-License-Identifier: Apache-2.0
#include "test_keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace opend::testing {

// Gives tests a private directory and writes freshly generated RSA keys to files. mkdtemp fills in
// the trailing XXXXXX in place, so the pattern has to be a mutable string; the result is the path
// that file() builds on and the destructor removes.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quayside-keys-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With an error_code a failed removal is reported there instead of thrown, which in a destructor
  // would end the process.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string write_test_key(const std::string& path, int bits, KeyForm form) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_RSA_gen(static_cast<unsigned int>(bits)), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), &BIO_free);
  if (!key || !out) throw std::runtime_error("cannot make the test key " + path);
  static const char kPassphrase[] = "test-only";
  int ok = 0;
  switch (form) {
    case KeyForm::PKCS1:
      // The traditional writer gives the PKCS#1 form; PEM_write_bio_PrivateKey below gives PKCS#8.
      // A null cipher leaves the key unencrypted.
      ok = PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0,
                                                nullptr, nullptr);
      break;
    case KeyForm::PKCS1_WITH_PASSPHRASE:
      ok = PEM_write_bio_PrivateKey_traditional(
          out.get(), key.get(), EVP_aes_128_cbc(),
          reinterpret_cast<const unsigned char*>(kPassphrase), sizeof kPassphrase - 1, nullptr,
          nullptr);
      break;
    case KeyForm::PKCS8:
      ok = PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      break;
    case KeyForm::PUBLIC:
      ok = PEM_write_bio_PUBKEY(out.get(), key.get());
      break;
  }
  // `ok` starts at 0, so a form that matches no case throws too.
  if (ok != 1) throw std::runtime_error("cannot write the test key " + path);
  return path;
}

}  // namespace opend::testing
