// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/rsa_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_keys.h"

namespace opend {
namespace {

using testing::KeyForm;
using testing::write_test_key;

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(RsaKey, ReadsAPkcs1KeyWithoutPassphrase) {
  testing::TempDir dir;
  const auto key = RsaKey::load(write_test_key(dir.file("key.pem")));
  EXPECT_EQ(key->piece_size(), 128u);
  EXPECT_EQ(key->path(), dir.file("key.pem"));
}

TEST(RsaKey, RefusesWhatCannotServeNamingTheFileNotItsContent) {
  testing::TempDir dir;
  const std::string missing = dir.file("missing.pem");
  const std::string unreadable = write_test_key(dir.file("unreadable.pem"));
  ::chmod(unreadable.c_str(), 0);
  const std::string empty = dir.file("empty.pem");
  write(empty, "");
  const std::string garbage = dir.file("garbage.pem");
  write(garbage,
        "-----BEGIN RSA PRIVATE KEY-----\nTm90IGEga2V5IGF0IGFsbA==\n-----END RSA PRIVATE KEY-----\n");
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {missing, "cannot be opened: No such file or directory"},
      {dir.file(""), "is not a regular file"},
      {empty, "holds no PEM block"},
      {garbage, "does not hold a readable RSA private key"},
      {write_test_key(dir.file("pkcs8.pem"), 1024, KeyForm::PKCS8),
       "holds a PKCS#8 key; OpenD reads PKCS#1"},
      {write_test_key(dir.file("pass.pem"), 1024, KeyForm::PKCS1_WITH_PASSPHRASE),
       "is protected by a passphrase"},
      {write_test_key(dir.file("public.pem"), 1024, KeyForm::PUBLIC),
       "holds a \"PUBLIC KEY\", not an RSA private key"},
      {write_test_key(dir.file("small.pem"), 512), "holds a key of 512 bits, too small"},
  };
  const bool root = ::geteuid() == 0;  // root reads a file of mode 0
  for (const auto& c : cases) {
    try {
      RsaKey::load(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const KeyFileError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("RSA key file " + c.path + " ", 0), 0u) << text;
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      std::istringstream lines(contents(c.path));
      for (std::string line; std::getline(lines, line);) {
        if (line.size() > 8 && line.find("-----") == std::string::npos) {
          EXPECT_EQ(text.find(line), std::string::npos) << text;
        }
      }
    }
  }
  if (!root) {
    try {
      RsaKey::load(unreadable);
      ADD_FAILURE() << "a file without read permission was read";
    } catch (const KeyFileError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot be opened: Permission denied"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace opend
