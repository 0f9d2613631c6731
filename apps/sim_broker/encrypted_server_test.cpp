// SPDX-License-Identifier: Apache-2.0
// The API port with an RSA key: encryption required as OpenD with a key
// requires it, and without one never offered. The client side seals and
// opens with the shared cipher units, whose layout their own tests check
// against the broker's documented steps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "InitConnect.pb.h"
#include "KeepAlive.pb.h"
#include "Qot_Sub.pb.h"
#include "Qot_UpdateBasicQot.pb.h"
#include "futu_opend/body_cipher.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/protocol.h"
#include "futu_opend/sealed_packet.h"
#include "futu_opend/transport.h"
#include "server_test_support.h"
#include "test_keys.h"

namespace sim_broker {
namespace {

using server_test::kLimit;

// Runs a broker with or without an RSA key and talks to it over a real loopback socket, checking
// both the replies and the lines it logs. The fixture's start() launches the server, and a Client
// then sends each packet plain or sealed with the cipher it is handed. open_encrypted performs the
// RSA handshake and returns the AES key from the reply, which a test uses for all that follows on
// that connection. Tests of refused input instead wait for the stream to end and then look for the
// reason in the log.
std::string init_connect(std::optional<int32_t> algo) {
  InitConnect::Request r;
  r.mutable_c2s()->set_clientver(100);
  r.mutable_c2s()->set_clientid("futu-sdk-quote-1-1");
  // With no value the field stays unset, so the server sees an absent algorithm and not an
  // explicit 0.
  if (algo) r.mutable_c2s()->set_packetencalgo(*algo);
  return r.SerializeAsString();
}

// A client that reads packets through a PacketReader, opening them with
// the cipher it is given.
class Client {
 public:
  // A failed connect is reported with EXPECT_EQ because gtest's ASSERT macros return from the
  // function, which a constructor does not allow.
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    opend::prepare_socket(fd_.get());
  }

  void send(const std::string& bytes) {
    EXPECT_TRUE(opend::send_all(fd_.get(), bytes, std::chrono::steady_clock::now() + kLimit));
  }
  void send(uint32_t proto_id, uint32_t serial, const std::string& body, opend::BodyCipher* c) {
    std::string packet;
    if (c) {
      opend::append_sealed_packet(packet, proto_id, serial, body, *c);
    } else {
      packet = opend::encode_packet(proto_id, serial, body);
    }
    send(packet);
  }
  // The next packet of `proto_id` opened with `cipher` (none: plain), its
  // body copied; the test fails on a refused one or the end of the stream.
  std::string next(uint32_t proto_id, opend::BodyCipher* cipher) {
    // Set on every call and before any packet is cut, since bytes already buffered are opened with
    // the cipher in force at that moment. This is how a caller moves from RSA to AES between two
    // calls.
    reader_.set_cipher(cipher);
    for (;;) {
      try {
        while (auto packet = reader_.next()) {
          // Packets of other protocols are discarded, so a push that arrives ahead of the awaited
          // reply does not fail the test, but a later call cannot get it back.
          if (packet->header.proto_id == proto_id) return std::string(packet->body);
        }
      } catch (const opend::PacketError& e) {
        ADD_FAILURE() << e.what();
        return "";
      }
      if (!read_more()) {
        ADD_FAILURE() << "the stream ended before protocol " << proto_id;
        return "";
      }
    }
  }
  // True when the stream ends within kLimit (what comes before unread).
  bool reaches_end() {
    while (read_more()) {
    }
    // Returns ended_ and not simply true, because read_more also gives false when nothing arrives
    // within kLimit, and a silent open connection is not an ended one.
    return ended_;
  }

 private:
  // False means a timeout or the end of the stream; only the end sets ended_, and it stays set.
  // The limit starts anew for each read, so a stream that keeps sending can last longer than
  // kLimit in total.
  bool read_more() {
    if (ended_ || !opend::wait_readable_until(fd_.get(), never_,
                                              std::chrono::steady_clock::now() + kLimit)) {
      return false;
    }
    switch (reader_.read_from(fd_.get())) {
      case opend::PacketReader::ReadStatus::OK:
      case opend::PacketReader::ReadStatus::WOULD_BLOCK: return true;
      // Covers CLOSED and FAILED alike, so a connection that is reset counts as ended too.
      default: ended_ = true; return false;
    }
  }

  opend::Fd fd_;
  // Nothing here wakes it; wait_readable_until needs a pipe to watch beside the socket.
  opend::WakePipe never_;
  opend::PacketReader reader_;
  bool ended_ = false;
};

struct Keys {
  // Must stay the first member: the initialisers below write their key files into this directory,
  // and members are initialised in declaration order.
  opend::testing::TempDir dir;
  std::shared_ptr<const opend::RsaKey> ours =
      opend::RsaKey::load(opend::testing::write_test_key(dir.file("ours.pem")));
  std::shared_ptr<const opend::RsaKey> other =
      opend::RsaKey::load(opend::testing::write_test_key(dir.file("other.pem")));
};
const Keys& keys() {
  // Built on first use and then shared, so the tests in this process work with the same two keys.
  static const Keys k;
  return k;
}

class EncryptedServerTest : public server_test::ServerTest {
 protected:
  void start(std::shared_ptr<const opend::RsaKey> key) {
    // Stops a server that is still running before the next one starts, as a test may call start()
    // twice.
    server_.reset();
    ServerOptions options;
    options.rsa_key = std::move(key);
    ServerTest::start(options);
  }

  // Says InitConnect encrypted; the session's key from the RSA reply.
  std::string open_encrypted(Client& c) {
    opend::RsaCipher rsa(keys().ours);
    c.send(opend::kInitConnect, 1, init_connect(0), &rsa);
    InitConnect::Response reply;
    EXPECT_TRUE(reply.ParseFromString(c.next(opend::kInitConnect, &rsa)));
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(reply.rettype(), 0) << reply.retmsg();
    return reply.s2c().connaeskey();
  }
};

TEST_F(EncryptedServerTest, InitConnectInRsaThenEveryPacketInAesPushesAndKeepAliveIncluded) {
  start(keys().ours);
  Client c(server_->port());
  const std::string key = open_encrypted(c);
  // Fatal, so that no cipher is built from a key of the wrong length.
  ASSERT_EQ(key.size(), 16u);
  opend::AesEcbCipher aes(key);

  KeepAlive::Request alive;
  alive.mutable_c2s()->set_time(1719453600);
  c.send(opend::kKeepAlive, 2, alive.SerializeAsString(), &aes);
  KeepAlive::Response alive_reply;
  ASSERT_TRUE(alive_reply.ParseFromString(c.next(opend::kKeepAlive, &aes)));
  EXPECT_GT(alive_reply.s2c().time(), 0);

  Qot_Sub::Request sub;
  Qot_Common::Security* s = sub.mutable_c2s()->add_securitylist();
  s->set_market(1);
  s->set_code("00700");
  sub.mutable_c2s()->add_subtypelist(1);
  sub.mutable_c2s()->set_issuborunsub(true);
  sub.mutable_c2s()->set_isregorunregpush(true);
  c.send(opend::kQotSub, 3, sub.SerializeAsString(), &aes);
  c.next(opend::kQotSub, &aes);
  // Several pushes are read, so a server that sealed only the first one correctly would fail here.
  for (int i = 0; i < 3; ++i) {
    Qot_UpdateBasicQot::Response quote;
    ASSERT_TRUE(quote.ParseFromString(c.next(opend::kQotUpdateBasicQot, &aes)));
    EXPECT_EQ(quote.s2c().basicqotlist(0).security().code(), "00700");
  }
  // Each connection gets a key of its own.
  Client second(server_->port());
  EXPECT_NE(open_encrypted(second), key);
}

// Each refused with one line and the end of the stream.
TEST_F(EncryptedServerTest, WhatCannotBeOpenedIsDroppedWithOneLine) {
  start(keys().ours);
  opend::RsaCipher other_key(keys().other);
  // Whole blocks of filler followed by the trailer under test, so the body length is valid and
  // only the trailer can be at fault.
  const auto aes_body = [](std::string trailer_tail, size_t blocks = 1) {
    return std::string(16 * blocks, 'c') + trailer_tail;
  };
  // The last byte of the trailer is its length byte. Here it is 16, one more than a 16-byte block
  // allows; in trailer_padding it is 0, but byte 3, which must be zero, is 1.
  std::string trailer_16(16, '\0');
  trailer_16[15] = 16;
  std::string trailer_padding(16, '\0');
  trailer_padding[3] = 1;
  const auto raw = [](uint32_t proto_id, const std::string& sealed) {
    // A header whose SHA1 is of some plain body, with `sealed` as it is.
    std::string p = opend::encode_packet(proto_id, 2, sealed);
    // encode_packet puts the digest of the bytes it is given at offset 16, which would mark them
    // as a plain body. Overwriting those 20 bytes makes the server treat the body as sealed and
    // try to open it.
    p.replace(16, 20, std::string(20, 's'));
    return p;
  };
  struct Case {
    const char* what;
    // Chooses the cipher under test: without a session the server opens the bytes with RSA, after
    // InitConnect with AES.
    bool init_first;
    std::string bytes;
    const char* logged;
  };
  std::string foreign;
  opend::append_sealed_packet(foreign, opend::kInitConnect, 1, init_connect(0), other_key);
  const Case cases[] = {
      {"RSA body not whole pieces", false, raw(opend::kInitConnect, std::string(100, 'r')),
       "RSA body of 100 bytes is not a whole number of 128-byte pieces"},
      {"RSA body under another key", false, foreign, "RSA body does not decrypt with the key"},
      {"plain after the encrypted InitConnect", true,
       opend::encode_packet(opend::kKeepAlive, 2, std::string(20, 'k')),
       "packet 2 (protocol 1004) came unencrypted on an encrypted connection"},
      {"AES body not whole blocks", true, raw(opend::kKeepAlive, std::string(40, 'a')),
       "AES body of 40 bytes is not a whole number of 16-byte blocks"},
      {"mod_len above 15", true, raw(opend::kKeepAlive, aes_body(trailer_16)),
       "length byte is 16, above 15"},
      {"padding not zero", true, raw(opend::kKeepAlive, aes_body(trailer_padding)),
       "trailer block is not zero before its length byte"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case needs a connection of its own, since the one before has been dropped.
    Client c(server_->port());
    if (k.init_first) open_encrypted(c);
    c.send(k.bytes);
    EXPECT_TRUE(c.reaches_end()) << "the stream did not end";
    EXPECT_TRUE(printed(k.logged)) << all_lines();
  }
}

TEST_F(EncryptedServerTest, APlainInitConnectGetsAnAnswerOnlyTheKeyOpens) {
  start(keys().ours);
  Client c(server_->port());
  c.send(opend::kInitConnect, 1, init_connect(-1), nullptr);
  opend::RsaCipher rsa(keys().ours);
  InitConnect::Response reply;
  // Opening the reply with the RSA cipher is itself the check that the refusal was sealed,
  // although the request came plain.
  ASSERT_TRUE(reply.ParseFromString(c.next(opend::kInitConnect, &rsa)));
  EXPECT_EQ(reply.rettype(), -1);
  EXPECT_TRUE(c.reaches_end());
  EXPECT_TRUE(printed("a plain InitConnect, but this broker requires encryption")) << all_lines();
}

TEST_F(EncryptedServerTest, OnlyTheDefaultAlgorithmIsServedAndNoKeyIsOfferedWithoutRsa) {
  struct Case {
    bool encrypted;
    std::optional<int32_t> algo;
    int32_t ret;
    size_t key_size;
    const char* says;
  };
  // A key of 16 bytes is expected only in the encrypted row that succeeds; plain rows get none,
  // even when InitConnect is accepted.
  const Case cases[] = {
      {true, std::nullopt, 0, 16, ""},
      {true, 1, -1, 0, "packetEncAlgo 1 (AES ECB) is not served"},
      {true, 2, -1, 0, "packetEncAlgo 2 (AES CBC) is not served"},
      {true, -1, -1, 0, "packetEncAlgo -1 (none) is not served on an encrypted connection"},
      {false, 0, 0, 0, ""},
      {false, -1, 0, 0, ""},
      {false, 1, -1, 0, "packetEncAlgo 1 (AES ECB) is not served"},
      {false, 2, -1, 0, "packetEncAlgo 2 (AES CBC) is not served"},
      {false, 7, -1, 0, "packetEncAlgo 7 is no known algorithm"},
  };
  for (bool encrypted : {true, false}) {
    start(encrypted ? keys().ours : nullptr);
    for (const Case& k : cases) {
      if (k.encrypted != encrypted) continue;
      // 99 only labels the row without an algorithm in the trace; it is not sent.
      SCOPED_TRACE(std::to_string(encrypted) + " " + std::to_string(k.algo.value_or(99)));
      Client c(server_->port());
      opend::RsaCipher rsa(keys().ours);
      opend::BodyCipher* cipher = encrypted ? &rsa : nullptr;
      c.send(opend::kInitConnect, 1, init_connect(k.algo), cipher);
      InitConnect::Response reply;
      // The partial parse accepts a message that lacks required fields, so a refusal can still be
      // examined by the checks below.
      ASSERT_TRUE(reply.ParsePartialFromString(c.next(opend::kInitConnect, cipher)));
      EXPECT_EQ(reply.rettype(), k.ret);
      EXPECT_EQ(reply.s2c().connaeskey().size(), k.key_size);
      EXPECT_NE(reply.retmsg().find(k.says), std::string::npos) << reply.retmsg();
    }
  }
}

TEST_F(EncryptedServerTest, AnEncryptedInitConnectOnAPlainPortIsDroppedSayingSo) {
  start(nullptr);
  Client c(server_->port());
  opend::RsaCipher rsa(keys().ours);
  // The plain server takes the sealed bytes for a plain body, whose digest then does not match the
  // header.
  c.send(opend::kInitConnect, 1, init_connect(0), &rsa);
  EXPECT_TRUE(c.reaches_end());
  EXPECT_TRUE(printed("an encrypted InitConnect? this broker does not encrypt")) << all_lines();
}

}  // namespace
}  // namespace sim_broker
