// SPDX-License-Identifier: Apache-2.0
// The bodies of an encrypted connection. The expected bytes are built here
// from the broker's documented steps (zero padding to whole blocks, each
// block through AES-128 alone, one clear block ending in the length modulo
// 16), with OpenSSL's AES as the only shared piece.
#include "futu_opend/body_cipher.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "futu_opend/digest.h"
#include "futu_opend/packet.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/sealed_packet.h"
#include "test_keys.h"

namespace opend {
namespace {

// Checks the AES and RSA body ciphers, then whole packets sealed with them and read back. The
// helpers rebuild the expected result without the class under test: sealed_by_hand() assembles an
// AES body block by block, and decrypt_piece() opens RSA pieces with OpenSSL directly. Each cipher
// is tested for the bytes it produces, for opening them again and for what it refuses. The packet
// tests then pass sealed bytes through a PacketReader, where header, hash and cipher have to
// agree.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// One 16-byte block through AES-128 on its own.
std::string aes_block(std::string_view key, std::string_view block) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                     &EVP_CIPHER_CTX_free);
  std::string out(16, '\0');
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One full block in gives one full block out, so `out` needs exactly 16 bytes and no final call.
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                              reinterpret_cast<const unsigned char*>(block.data()), 16),
            1);
  return out;
}

// The documented steps, one by one.
std::string sealed_by_hand(std::string_view key, std::string_view plain) {
  std::string out;
  // Empty text skips the loop and leaves the trailer alone.
  for (size_t at = 0; at < plain.size(); at += 16) {
    std::string block(plain.substr(at, 16));
    // Pads a short last block with zeros; a full one is unchanged.
    block.resize(16, '\0');
    out += aes_block(key, block);
  }
  std::string trailer(16, '\0');
  trailer[15] = static_cast<char>(plain.size() % 16);
  return out + trailer;
}

// Opens the body within its own string, then cuts off the padding and trailer that open() leaves
// behind the plain text.
size_t open_in_place(BodyCipher& cipher, std::string& bytes) {
  const size_t n = cipher.open(bytes.data(), bytes.size());
  bytes.resize(n);
  return n;
}

// The key starts with a zero byte, so it has to travel with its length and not as a C string.
const std::string kFipsKey = unhex("000102030405060708090a0b0c0d0e0f");

TEST(AesEcbCipher, FipsVectorWithTheKeyAsRawBytes) {
  // FIPS-197 appendix C.1: a whole block, so mod_len 0 and no padding.
  AesEcbCipher cipher(kFipsKey);
  std::string sealed;
  cipher.seal(unhex("00112233445566778899aabbccddeeff"), sealed);
  // The 16 zero bytes are the trailer: 16 modulo 16 is 0.
  EXPECT_EQ(sealed, unhex("69c4e0d86a7b0430d8cdb78070b4c55a") + std::string(16, '\0'));
}

TEST(AesEcbCipher, SealsAsTheDocumentedStepsAndOpensBack) {
  AesEcbCipher cipher("Qs7dW1xK9pLm3ZaE");
  // The sizes lie on and beside the block edges, where padding and mod_len change: 15 gives
  // mod_len 15, 16 gives 0 and 17 gives 1.
  for (size_t size : {0, 1, 15, 16, 17, 31, 32, 100, 1000}) {
    std::string plain;
    // 7 is odd, so the bytes repeat only after 256 and neighbouring blocks differ; a block written
    // to the wrong place would show.
    for (size_t i = 0; i < size; ++i) plain.push_back(static_cast<char>(i * 7 + 3));
    std::string sealed;
    cipher.seal(plain, sealed);
    EXPECT_EQ(sealed, sealed_by_hand("Qs7dW1xK9pLm3ZaE", plain)) << size;
    EXPECT_EQ(sealed.size(), cipher.sealed_size(size)) << size;
    open_in_place(cipher, sealed);
    EXPECT_EQ(sealed, plain) << size;
  }
}

TEST(AesEcbCipher, RefusesBodiesNoPeerSends) {
  AesEcbCipher cipher(kFipsKey);
  const std::string block(16, 'x');
  std::string zero_trailer(16, '\0');
  // Builds a trailer with a chosen length byte; a nonzero `first` spoils the zeros before it.
  const auto trailer = [](uint8_t last, char first = 0) {
    std::string t(16, '\0');
    t[0] = first;
    t[15] = static_cast<char>(last);
    return t;
  };
  // Each body breaks one rule of open(), and the text looked for tells which check refused it.
  const struct {
    const char* name;
    std::string body;
    const char* says;
  } cases[] = {
      {"empty", "", "not a whole number of 16-byte blocks"},
      {"short", std::string(15, '\0'), "not a whole number of 16-byte blocks"},
      {"ragged", block + zero_trailer + "z", "not a whole number of 16-byte blocks"},
      {"mod_len 16", block + trailer(16), "length byte is 16, above 15"},
      {"mod_len 255", block + trailer(255), "length byte is 255, above 15"},
      {"padding not zero", block + trailer(3, 1), "not zero before its length byte"},
      {"nothing to cut", trailer(5), "counts 5 bytes of a last block that is not there"},
  };
  for (const auto& c : cases) {
    std::string bytes = c.body;
    try {
      cipher.open(bytes.data(), bytes.size());
      ADD_FAILURE() << c.name << " was opened";
    } catch (const PacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
    // Holds open() to checking the layout before it decrypts anything in place.
    EXPECT_EQ(bytes, c.body) << c.name << ": a refused body was changed";
  }
  EXPECT_THROW(AesEcbCipher("15 bytes only.."), std::invalid_argument);
}

// Two test keys, made once for the whole program.
struct Keys {
  // Declared first, so the directory exists before the keys are written into it and is destroyed
  // after them. The tests read a key file again through path().
  testing::TempDir dir;
  std::shared_ptr<const RsaKey> ours = RsaKey::load(testing::write_test_key(dir.file("a.pem")));
  std::shared_ptr<const RsaKey> other = RsaKey::load(testing::write_test_key(dir.file("b.pem")));
};
const Keys& keys() {
  // Made at the first call, so a run without RSA tests generates no keys.
  static const Keys k;
  return k;
}

// Decrypts one piece with the key read from its file here, not by RsaKey.
std::string decrypt_piece(const std::string& path, std::string_view piece) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(path.c_str(), "r"), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  // The plain text is never longer than its piece. `n` goes in as the room available and comes
  // back as the length written.
  std::string out(piece.size(), '\0');
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                             reinterpret_cast<const unsigned char*>(piece.data()), piece.size()),
            1);
  out.resize(n);
  return out;
}

TEST(RsaCipher, HundredBytePiecesOutKeySizePiecesBack) {
  RsaCipher cipher(keys().ours);
  // 100 bytes still fit one piece and 101 need two. 250 make three pieces, 384 bytes sealed, the
  // last one carrying 50.
  for (size_t size : {0, 1, 100, 101, 250}) {
    const std::string plain(size, 'p');
    std::string sealed;
    cipher.seal(plain, sealed);
    const size_t pieces = (size + 99) / 100;
    // The test keys give 128-byte pieces. A wrong size stops the test here, before the loop cuts
    // pieces out of the string.
    ASSERT_EQ(sealed.size(), pieces * 128) << size;
    EXPECT_EQ(cipher.sealed_size(size), sealed.size());
    for (size_t i = 0; i < pieces; ++i) {
      // Opening each piece on its own shows where the plain text was split, which a round trip
      // through the same cipher would not.
      EXPECT_EQ(decrypt_piece(keys().ours->path(), sealed.substr(i * 128, 128)),
                plain.substr(i * 100, 100))
          << size << " piece " << i;
    }
    open_in_place(cipher, sealed);
    EXPECT_EQ(sealed, plain);
  }
}

TEST(RsaCipher, RefusesWhatItsKeyCannotOpen) {
  RsaCipher ours(keys().ours);
  RsaCipher other(keys().other);
  std::string sealed;
  // 150 bytes make two pieces, so the length is right for either key and only the decryption can
  // fail.
  other.seal(std::string(150, 'x'), sealed);
  const std::string came = sealed;
  EXPECT_THROW(ours.open(sealed.data(), sealed.size()), PacketError);
  EXPECT_EQ(sealed, came);
  // One byte short of a piece is refused by length, before the key is used.
  EXPECT_THROW(ours.open(sealed.data(), 127), PacketError);
}

PacketReader reading(BodyCipher& cipher, std::string_view bytes) {
  PacketReader reader;
  reader.set_cipher(&cipher);
  // Feeds one byte at a time, so the reader has to put header and body together across many
  // appends.
  for (char c : bytes) reader.append(std::string_view(&c, 1));
  return reader;
}

TEST(SealedPackets, TravelWithThePlainSha1AndTheSealedLength) {
  AesEcbCipher cipher(kFipsKey);
  std::string one_by_one;
  append_sealed_packet(one_by_one, 3005, 7, "quote", cipher);
  append_sealed_packet(one_by_one, 1004, 8, std::string(40, 'k'), cipher);
  std::string sealed;
  // Sealing a run of plain packets in one call must give the same bytes as sealing each as it is
  // built.
  seal_packets(encode_packet(3005, 7, "quote") + encode_packet(1004, 8, std::string(40, 'k')),
               cipher, sealed);
  EXPECT_EQ(sealed, one_by_one);

  const auto first = decode_header(sealed);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body_length, 32u);  // one block and the trailer
  // The hash is that of the plain body, so it can be compared only after the body is opened.
  EXPECT_EQ(first->body_sha1, sha1("quote"));

  PacketReader reader = reading(cipher, sealed);
  auto a = reader.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header.proto_id, 3005u);
  EXPECT_EQ(a->body, "quote");
  auto b = reader.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, std::string(40, 'k'));
  // Nothing is left over: the reader took each packet by its sealed length, trailer included.
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(SealedPackets, APlainOrForeignPacketIsRefused) {
  AesEcbCipher ours(kFipsKey);
  AesEcbCipher other("another key 16 b");
  {
    // 32 bytes are whole blocks, so the length alone does not give the plain body away.
    PacketReader reader = reading(ours, encode_packet(3001, 5, std::string(32, 's')));
    try {
      reader.next();
      ADD_FAILURE() << "a plain packet was read";
    } catch (const UnsealedPacketError& e) {
      // The error carries the header, so the packet can still be matched by its serial.
      EXPECT_EQ(e.header.serial, 5u);
      EXPECT_STREQ(e.what(), "packet 5 (protocol 3001) came unencrypted on an encrypted connection");
    }
  }
  std::string foreign;
  append_sealed_packet(foreign, 3001, 6, "subscribe", other);
  PacketReader reader = reading(ours, foreign);
  // The trailer is not encrypted, so its layout is valid under any key. The wrong key only yields
  // wrong plain text, which the reader must still refuse.
  EXPECT_THROW(reader.next(), PacketError);
  // Cut to 45 bytes, the packet no longer holds its whole body, and sealing refuses it.
  EXPECT_THROW(seal_packets(encode_packet(3001, 1, "abc").substr(0, 45), ours, foreign),
               PacketError);
}

}  // namespace
}  // namespace opend
