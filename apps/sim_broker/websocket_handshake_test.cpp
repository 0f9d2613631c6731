// SPDX-License-Identifier: Apache-2.0
// The opening handshake: the upgrade request the broker's JavaScript client
// sends (as it was seen on the wire), the answer RFC 6455 gives for its
// sample key, and the requests the server refuses.
#include "websocket_handshake.h"

#include <gtest/gtest.h>

namespace sim_broker {
namespace {

// What the client (on the ws package) sent, its order and its offer of
// compression included.
const std::string kClientRequest =
    "GET / HTTP/1.1\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: tOmOvEiuHQayqziEoPvvSg==\r\n"
    "Connection: Upgrade\r\n"
    "Upgrade: websocket\r\n"
    "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
    "Host: 127.0.0.1:33999\r\n"
    "\r\n";

// Makes a variant of the client's request by replacing the first place where `from` stands, so
// each test can change one thing and leave the rest valid. `from` must occur in the request:
// replace() throws std::out_of_range when find() gives npos. It also has to be long enough to hit
// the right line, as "Upgrade" alone would first match inside the Connection header.
std::string request_with(const std::string& from, const std::string& to) {
  std::string r = kClientRequest;
  r.replace(r.find(from), from.size(), to);
  return r;
}

TEST(WebSocketHandshakeTest, AnswersRfc6455sSampleKey) {
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const std::string answer = switching_protocols("dGhlIHNhbXBsZSBub25jZQ==");
  // rfind from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
  EXPECT_NE(answer.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
  // No extension is agreed: frames stay uncompressed.
  EXPECT_EQ(answer.find("Extensions"), std::string::npos);
  // The blank line ends the answer; after it the client expects frames.
  EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");
}

TEST(WebSocketHandshakeTest, ReadsTheClientsRequestOnceItsHeaderBlockEnds) {
  // Nothing, part of the request line, and all but the last newline: even with a single byte
  // missing the header block has not ended, and that is no error.
  for (size_t cut : {size_t{0}, size_t{20}, kClientRequest.size() - 1}) {
    EXPECT_FALSE(parse_upgrade(kClientRequest.substr(0, cut))) << cut;
  }
  // A frame may follow at once; the request's length says where.
  std::optional<Upgrade> u = parse_upgrade(kClientRequest + "\x82\x80");
  ASSERT_TRUE(u);
  // The two bytes added behind the request are not counted, so a caller that drops `length` bytes
  // is left at the first frame.
  EXPECT_EQ(u->length, kClientRequest.size());
  EXPECT_EQ(u->key, "tOmOvEiuHQayqziEoPvvSg==");
  EXPECT_EQ(u->origin, std::nullopt);
  // The Origin line is put in front of Host, which itself stays in place.
  EXPECT_EQ(parse_upgrade(request_with("Host:", "Origin: http://localhost:8080\r\nHost:"))->origin,
            "http://localhost:8080");
  // Names and tokens in any case, and Connection holding a list.
  EXPECT_TRUE(parse_upgrade(request_with("Connection: Upgrade", "connection: keep-alive, upgrade")));
  EXPECT_TRUE(parse_upgrade(request_with("Upgrade: websocket", "UPGRADE: WebSocket")));
}

TEST(WebSocketHandshakeTest, RefusesWhatIsNotAnUpgradeToVersion13) {
  struct Case {
    const char* what;
    std::string request;
    const char* text;
  };
  // The short key has 12 digits and fails on its size, while the one with an asterisk keeps all 24
  // and fails only in the decoder. "X-Host" shows that a name must match whole. The last request
  // never ends its header block, and must be refused for its size instead of being waited on.
  const Case cases[] = {
      {"a POST", request_with("GET /", "POST /"), "not a GET request of HTTP/1.1"},
      {"HTTP/1.0", request_with("HTTP/1.1", "HTTP/1.0"), "not a GET request of HTTP/1.1"},
      {"no Upgrade", request_with("Upgrade: websocket", "Upgrade: h2c"), "no Upgrade: websocket"},
      {"no Connection: Upgrade", request_with("Connection: Upgrade", "Connection: close"),
       "no Connection: Upgrade"},
      {"version 8", request_with("Version: 13", "Version: 8"), "Sec-WebSocket-Version is not 13"},
      {"no key", request_with("Sec-WebSocket-Key", "Sec-WebSocket-Nonce"), "Sec-WebSocket-Key"},
      {"a short key", request_with("tOmOvEiuHQayqziEoPvvSg==", "dG9vIHNob3J0"),
       "Sec-WebSocket-Key"},
      {"a key with a digit outside base64",
       request_with("tOmOvEiuHQayqziEoPvvSg==", "tOmOvEiuHQayqziEoPvv*g=="), "Sec-WebSocket-Key"},
      {"a line without a colon", request_with("Host: 127.0.0.1:33999", "Host 127.0.0.1"),
       "without a name and a colon"},
      {"no Host", request_with("Host: 127.0.0.1:33999", "X-Host: 127.0.0.1:33999"),
       "no Host header"},
      {"an empty Host", request_with("Host: 127.0.0.1:33999", "Host: "), "no Host header"},
      {"no end within the limit", "GET / HTTP/1.1\r\nX: " + std::string(kMaxUpgradeRequest, 'x'),
       "over 8192 bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    try {
      parse_upgrade(k.request);
      ADD_FAILURE() << "not refused";
    } catch (const HandshakeError& e) {
      // Only a piece of the text is compared, so the rest of the wording may change without
      // breaking the case.
      EXPECT_NE(std::string(e.what()).find(k.text), std::string::npos) << e.what();
    }
  }
}

TEST(WebSocketHandshakeTest, ARefusalIsA400OrA403NamingTheVersionServed) {
  EXPECT_EQ(forbidden("x").rfind("HTTP/1.1 403 Forbidden\r\nSec-WebSocket-Version: 13\r\n", 0),
            0u);
  const std::string answer = bad_request("no Upgrade: websocket");
  EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  EXPECT_NE(answer.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
  // 21 characters of text and the newline after them.
  EXPECT_NE(answer.find("\r\nContent-Length: 22\r\n"), std::string::npos);
  // The last 26 bytes are the four that end the headers and the 22 of the body, so nothing follows
  // the body.
  EXPECT_EQ(answer.substr(answer.size() - 26), "\r\n\r\nno Upgrade: websocket\n");
}

}  // namespace
}  // namespace sim_broker
