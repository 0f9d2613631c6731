// SPDX-License-Identifier: Apache-2.0
// RSA key files for tests, generated when a test runs: keys made for one
// test run and thrown away with its directory, never used for anything
// else. Any thread.
#pragma once

#include <string>

namespace opend::testing {

enum class KeyForm {
  PKCS1,                  // what OpenD reads: "BEGIN RSA PRIVATE KEY"
  PKCS1_WITH_PASSPHRASE,  // the same, encrypted with a passphrase
  PKCS8,                  // "BEGIN PRIVATE KEY"
  PUBLIC,                 // only the public half
};

// A fresh directory under the system's temporary one, removed with what it
// holds on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // `name` inside the directory.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Writes a newly generated RSA key of `bits` in `form` to `path` and gives
// `path`. Throws std::runtime_error when OpenSSL or the file fails.
std::string write_test_key(const std::string& path, int bits = 1024,
                           KeyForm form = KeyForm::PKCS1);

}  // namespace opend::testing
