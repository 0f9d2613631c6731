// SPDX-License-Identifier: Apache-2.0
#include "websocket_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "InitWebSocket.pb.h"
#include "futu_opend/digest.h"

namespace sim_broker::ws_test {
namespace {

// Builds client frames and packets byte by byte and reads the server's back over one blocking
// socket. A request goes from request_message through masked_frame to send; its answer comes back
// through read_exactly, read_frame and read_packet. The client keeps no bytes between calls: each
// of these readers takes just its own unit and leaves the next in the socket. upgrade() has to
// come before any frame, and log_in() does both.
constexpr char kMask[] = {'\x5a', '\x01', '\xf0', '\x3c'};
const std::string kSign("ft-v1.0\0", 8);

// Highest byte first: 3001 at width 4 becomes 00 00 0b b9. Bits above the width are lost.
void put(std::string& out, uint64_t v, size_t width) {
  for (size_t i = width; i > 0; --i) out += static_cast<char>((v >> (8 * (i - 1))) & 0xff);
}

uint64_t get(std::string_view in, size_t at, size_t width) {
  uint64_t v = 0;
  // The cast to uint8_t keeps a byte such as 0xff from being sign-extended and setting all the
  // higher bits. The caller sees to it that `in` reaches at + width.
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(in[at + i]);
  return v;
}

}  // namespace

std::string masked_frame(uint8_t first, std::string_view payload, bool masked, uint64_t declared) {
  // UINT64_MAX stands for "not given". Another value changes only the length in the header, so a
  // frame can claim more than it carries.
  const uint64_t n = declared == UINT64_MAX ? payload.size() : declared;
  std::string f(1, static_cast<char>(first));
  const uint8_t mask_bit = masked ? 0x80 : 0x00;
  // Up to 125 the length fits in the second byte; 126 there announces two more bytes and 127
  // eight. A length of 300 is written as 126, 01 2c.
  if (n < 126) {
    f += static_cast<char>(mask_bit | n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(mask_bit | 126);
    put(f, n, 2);
  } else {
    f += static_cast<char>(mask_bit | 127);
    put(f, n, 8);
  }
  if (masked) f.append(kMask, 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    f += masked ? static_cast<char>(payload[i] ^ kMask[i % 4]) : payload[i];
  }
  return f;
}

std::string request_message(uint32_t command, uint64_t serial, std::string_view body) {
  std::string m = kSign;
  put(m, command, 4);
  put(m, serial, 8);
  m.append(body);
  return m;
}

WsClient::WsClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  // Turns a server that never answers into a failed test rather than one that hangs.
  timeval tv{10, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
}

void WsClient::send(std::string_view bytes) {
  // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise SIGPIPE would end
  // the whole test program.
  EXPECT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

bool WsClient::offer(std::string_view bytes) {
  return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

std::string read_exactly(int fd, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    // The end of the stream, an error and a timeout all stop here, and callers tell them by the
    // short length.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

std::string upgrade_request(std::string_view headers) {
  return "GET / HTTP/1.1\r\n" + std::string(headers) +
         "Upgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::string WsClient::upgrade(std::string_view headers) {
  send(upgrade_request(headers));
  std::string answer;
  // Read byte by byte so that nothing after the blank line is taken: a frame sent right behind the
  // answer stays in the socket for read_frame().
  while (answer.size() < 4 || answer.substr(answer.size() - 4) != "\r\n\r\n") {
    const std::string c = read_exactly(fd_.get(), 1);
    if (c.empty()) break;
    answer += c;
  }
  return answer;
}

Reply WsClient::log_in(std::string_view key, uint64_t serial) {
  const std::string answer = upgrade();
  // The accept value follows from the fixed key in upgrade_request(), so the two can only change
  // together.
  EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos)
      << answer;
  InitWebSocket::Request r;
  r.mutable_c2s()->set_websocketkey(opend::md5_hex(key));
  r.mutable_c2s()->set_programminglanguage("C++");
  send(masked_frame(0x82, request_message(1, serial, r.SerializeAsString())));
  // When no packet comes the Reply is blank: its error is 0, but its command is 0 too, where a
  // login's answer has 1.
  return read_packet().value_or(Reply{});
}

Reply WsClient::call(uint32_t command, uint64_t serial, const std::string& body) {
  send(masked_frame(0x82, request_message(command, serial, body)));
  for (;;) {
    std::optional<Reply> reply = read_packet();
    if (!reply) return {};
    // Both must match. Packets that don't are dropped, so a push that arrives during a call is
    // gone for later reads.
    if (reply->serial == serial && reply->command == command) return *reply;
  }
}

std::optional<ServerFrame> WsClient::read_frame() {
  const std::string start = read_exactly(fd_.get(), 2);
  if (start.size() != 2) return std::nullopt;
  EXPECT_EQ(start[1] & 0x80, 0) << "a server frame is never masked";
  uint64_t n = static_cast<uint8_t>(start[1]) & 0x7f;
  if (n >= 126) {
    const size_t width = n == 126 ? 2 : 8;
    n = get(read_exactly(fd_.get(), width), 0, width);
  }
  ServerFrame f{static_cast<uint8_t>(start[0]), read_exactly(fd_.get(), static_cast<size_t>(n))};
  // Fewer bytes than announced means the stream stopped inside the frame, which counts as no
  // frame.
  if (f.payload.size() != n) return std::nullopt;
  return f;
}

std::optional<Reply> WsClient::read_packet() {
  for (;;) {
    std::optional<ServerFrame> f = read_frame();
    // The close frame is used up here, so a later read_until_close() won't find it.
    if (!f || f->first == 0x88) return std::nullopt;
    if (f->first != 0x82) continue;
    const std::string& m = f->payload;
    EXPECT_GE(m.size(), 44u);
    if (m.size() < 44) return std::nullopt;
    EXPECT_EQ(m.substr(0, 8), kSign);
    const std::string text = m.substr(24, 20);
    // Offsets follow the header: command at 8, serial at 12, error at 20, text at 24, body at 44.
    // The error's cast turns ff ff ff ff back into -1, and a text without a NUL is taken whole.
    return Reply{static_cast<uint32_t>(get(m, 8, 4)), get(m, 12, 8),
                 static_cast<int32_t>(get(m, 20, 4)), text.substr(0, text.find('\0')),
                 m.substr(44)};
  }
}

std::optional<uint16_t> WsClient::read_until_close() {
  packets_before_close.clear();
  while (std::optional<ServerFrame> f = read_frame()) {
    if (f->first == 0x88) {
      // 1005 is RFC 6455's code for a close frame that carries none.
      if (f->payload.size() < 2) return 1005;
      return static_cast<uint16_t>(get(f->payload, 0, 2));
    }
    // Payloads of all other frames are joined without separators, pongs included, so this tells
    // whether something came rather than what.
    packets_before_close += f->payload;
  }
  return std::nullopt;
}

std::optional<std::string> WsClient::read_to_end() {
  std::string rest;
  char buf[65536];
  for (;;) {
    ssize_t r = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (r == 0) return rest;
    // A timeout or a reset is not an orderly end, and what was read until then is given up.
    if (r < 0) return std::nullopt;
    rest.append(buf, static_cast<size_t>(r));
  }
}

}  // namespace sim_broker::ws_test
