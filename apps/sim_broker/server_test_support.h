// SPDX-License-Identifier: Apache-2.0
// What the tests of the broker's network side share: packets laid out by
// hand from the protocol's header table (not with the shared packet
// codec), a blocking raw client, and a fixture running a Server on a free
// port whose lines it keeps. Test thread only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InitConnect.pb.h"
#include "Qot_RequestHistoryKL.pb.h"
#include "server.h"
#include "websocket_test_client.h"

namespace sim_broker::server_test {

inline constexpr auto kLimit = std::chrono::seconds(10);

// The header, as the protocol's table lays it out: "FT", protocol id (u32),
// body format (u8, 0), protocol version (u8, 0), serial (u32), body length
// (u32), SHA1 of the body (20 bytes), 8 reserved zero bytes; little-endian.
inline void put_u32(std::string& out, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline uint32_t get_u32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  return v;
}
inline std::string sha1_of(const std::string& body) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}
inline std::string hand_packet(uint32_t proto_id, uint32_t serial, const std::string& body) {
  std::string p(44, '\0');
  p[0] = 'F';
  p[1] = 'T';
  put_u32(p, 2, proto_id);
  put_u32(p, 8, serial);
  put_u32(p, 12, static_cast<uint32_t>(body.size()));
  p.replace(16, 20, sha1_of(body));
  return p + body;
}

struct HandPacket {
  uint32_t proto_id = 0;
  uint32_t serial = 0;
  std::string body;
};

inline std::string init_connect_body(const std::string& client_id) {
  InitConnect::Request r;
  r.mutable_c2s()->set_clientver(100);
  r.mutable_c2s()->set_clientid(client_id);
  r.mutable_c2s()->set_packetencalgo(-1);
  r.mutable_c2s()->set_pushprotofmt(0);
  return r.SerializeAsString();
}

// A first page of 1,000 daily bars of `code`: ten years at once, about
// 120 kB.
inline std::string full_history_page_body(const std::string& code) {
  Qot_RequestHistoryKL::Request r;
  Qot_RequestHistoryKL::C2S* c2s = r.mutable_c2s();
  c2s->set_rehabtype(1);
  c2s->set_kltype(2);  // daily
  c2s->mutable_security()->set_market(1);
  c2s->mutable_security()->set_code(code);
  c2s->set_begintime("2000-01-01");
  c2s->set_endtime("2100-01-01");
  c2s->set_maxackklnum(1000);
  return r.SerializeAsString();
}

// A blocking client socket whose reads give up after kLimit.
class RawClient {
 public:
  explicit RawClient(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{static_cast<time_t>(kLimit.count()), 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receive_buffer) {
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Exactly `n` bytes; fewer when the stream ends or the time runs out.
  std::string read(size_t n) { return ws_test::read_exactly(fd_.get(), n); }
  // The next packet, its header checked field by field against the table.
  HandPacket read_packet() {
    HandPacket p;
    const std::string header = read(44);
    EXPECT_EQ(header.size(), 44u);
    if (header.size() != 44) return p;
    EXPECT_EQ(header.substr(0, 2), "FT");
    EXPECT_EQ(header[6], 0) << "body format";
    EXPECT_EQ(header[7], 0) << "protocol version";
    EXPECT_EQ(header.substr(36, 8), std::string(8, '\0')) << "reserved";
    p.proto_id = get_u32(header, 2);
    p.serial = get_u32(header, 8);
    p.body = read(get_u32(header, 12));
    EXPECT_EQ(header.substr(16, 20), sha1_of(p.body)) << "SHA1 of the body";
    return p;
  }
  HandPacket init(const std::string& client_id = "futu-sdk-test-1-1") {
    send(hand_packet(1001, 1, init_connect_body(client_id)));
    return read_packet();
  }
  // True when the stream ends (after whatever is still buffered) within
  // the limit.
  bool reaches_end() {
    char buf[65536];
    for (;;) {
      ssize_t r = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (r == 0) return true;
      if (r < 0) return false;  // the limit ran out, or an error
    }
  }

 private:
  opend::Fd fd_;
  bool connected_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}, bool rate_limits = true,
             const WebSocketSide& websocket = {}) {
    BrokerOptions b;
    b.rate_limits = rate_limits;
    broker_ = std::make_unique<Broker>(default_instruments(), b, EventLog(), Now::read());
    server_ = std::make_unique<Server>(
        *broker_, "127.0.0.1", 0,
        [this](const std::string& line) {
          std::lock_guard lock(mu_);
          lines_.push_back(line);
        },
        options, websocket);
    server_->start(100.0);
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  // True once a line holding `text` was printed; false after kLimit.
  bool printed(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (std::any_of(lines_.begin(), lines_.end(),
                        [&](const std::string& l) { return l.find(text) != std::string::npos; })) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // How many lines printed so far hold `text`.
  size_t count(const std::string& text) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::string all_lines() {
    std::lock_guard lock(mu_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

  std::unique_ptr<Broker> broker_;
  std::unique_ptr<Server> server_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace sim_broker::server_test
