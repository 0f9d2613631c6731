// SPDX-License-Identifier: Apache-2.0
// WebSocket frames laid out by hand from RFC 6455's table (by the tests'
// client, not with the encoder under test): what the reader cuts from a client's stream, what it
// refuses and with which close code, and the server's frames byte by byte.
#include "websocket_frame.h"

#include <gtest/gtest.h>

#include "websocket_test_client.h"

namespace sim_broker {
namespace {

// Feeds hand-laid client bytes to a MessageReader and compares the server's encoders with literal
// bytes. Most reader tests go through read_all, which appends a chunk and then drains it; the
// encoders and close_code_of are called directly. Refusals are caught as FrameError and checked by
// close code and by a piece of the text. The limit is small so that payloads of about a thousand
// bytes can cross it.
constexpr size_t kLimit = 1000;

using ws_test::masked_frame;

// Appends once, then calls next() until it has no value, since one chunk may complete several
// messages or none. A FrameError leaves through here, and the messages already gathered in this
// call are lost with it.
std::vector<Message> read_all(MessageReader& reader, std::string_view bytes) {
  reader.append(bytes);
  std::vector<Message> out;
  while (std::optional<Message> m = reader.next()) out.push_back(std::move(*m));
  return out;
}

TEST(WebSocketFrameTest, CutsMessagesFromAStreamThatArrivesByteByByte) {
  const std::string big(300, 'b');  // a 16-bit length
  const std::string stream = masked_frame(0x82, "hello") + masked_frame(0x82, big) +
                             masked_frame(0x89, "are you there");
  MessageReader reader(kLimit);
  std::vector<Message> got;
  // The view covers only the loop's own variable, so the reader has to keep its own copy of each
  // byte between calls. Header, length, mask and payload are all split at every possible place
  // this way.
  for (char c : stream) {
    for (Message& m : read_all(reader, std::string_view(&c, 1))) got.push_back(std::move(m));
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].opcode, Opcode::BINARY);
  EXPECT_EQ(got[0].payload, "hello");
  EXPECT_EQ(got[1].payload, big);
  EXPECT_EQ(got[2].opcode, Opcode::PING);
  EXPECT_EQ(got[2].payload, "are you there");
}

TEST(WebSocketFrameTest, JoinsFragmentsAndPassesControlFramesBetweenThem) {
  MessageReader reader(kLimit);
  // The top bit of the first byte marks a last frame: 0x02 opens a binary message, 0x00 continues
  // it and 0x80 ends it. The ping (0x89) is whole in itself, so it comes out first, though it
  // arrived after the message had begun.
  std::vector<Message> got =
      read_all(reader, masked_frame(0x02, "frag") + masked_frame(0x89, "p") +
                           masked_frame(0x00, "men") + masked_frame(0x80, "ted"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].opcode, Opcode::PING);
  EXPECT_EQ(got[1].opcode, Opcode::BINARY);
  EXPECT_EQ(got[1].payload, "fragmented");
}

TEST(WebSocketFrameTest, RefusesWhatAClientMayNotSendWithItsCloseCode) {
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t code;
    const char* text;
  };
  // Each case breaks one rule. 0xc2 is a last binary frame (0x82) with the reserved bit 0x40
  // added, and 0x09 is a ping without the last-frame bit. The two fragments of 600 and 401 bytes
  // each fit the limit of 1000, but their sum of 1001 does not.
  const Case cases[] = {
      {"a reserved bit", masked_frame(0xc2, "x"), kCloseProtocolError, "reserved bit"},
      {"a reserved opcode", masked_frame(0x83, "x"), kCloseProtocolError, "reserved opcode 3"},
      {"no mask", masked_frame(0x82, "x", false), kCloseProtocolError, "unmasked"},
      {"a fragmented ping", masked_frame(0x09, "x"), kCloseProtocolError, "fragmented control"},
      {"a ping of 126 bytes", masked_frame(0x89, std::string(126, 'p')), kCloseProtocolError,
       "control frame of 126 bytes"},
      {"a continuation of nothing", masked_frame(0x80, "x"), kCloseProtocolError,
       "no message to continue"},
      {"a new message inside one", masked_frame(0x02, "a") + masked_frame(0x82, "b"),
       kCloseProtocolError, "before the last one ended"},
      {"a frame over the limit", masked_frame(0x82, std::string(kLimit + 1, 'x')), kCloseTooBig,
       "more than the 1000"},
      {"fragments over the limit together",
       masked_frame(0x02, std::string(600, 'x')) + masked_frame(0x80, std::string(401, 'x')),
       kCloseTooBig, "more than the 1000"},
      // RFC 6455 forbids the bit: a protocol error, not a size.
      {"a 64-bit length with its top bit set", masked_frame(0x82, "", true, 1ull << 63),
       kCloseProtocolError, "most significant bit set"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new reader for each case, so that no bytes or open fragments of a refused stream reach the
    // next one.
    MessageReader reader(kLimit);
    try {
      read_all(reader, k.bytes);
      // Reached only when nothing was thrown. It records the failure without throwing, so the
      // remaining cases still run.
      ADD_FAILURE() << "not refused";
    } catch (const FrameError& e) {
      EXPECT_EQ(e.code(), k.code);
      EXPECT_NE(std::string(e.what()).find(k.text), std::string::npos) << e.what();
    }
  }
}

TEST(WebSocketFrameTest, RefusesAnOversizedFrameOnItsHeaderAlone) {
  // Eight bytes of header declaring a megabyte: refused before any of it
  // is there, so nothing is set aside for it.
  const std::string header = masked_frame(0x82, "", true, 1u << 20).substr(0, 10);
  MessageReader reader(kLimit);
  reader.append(header);
  EXPECT_THROW(reader.next(), FrameError);
}

TEST(WebSocketFrameTest, EncodesServerFramesUnmaskedInTheShortestLength) {
  struct Case {
    size_t size;
    std::string header;
  };
  // The sizes sit on both sides of each change of length form: 125 (0x7d) fits the second byte
  // itself, 126 to 65535 need the marker 0x7e and two bytes, and 65536 needs 0x7f and eight.
  // Headers that hold a zero byte give their size, as a plain literal would end there.
  const Case cases[] = {
      {0, std::string("\x82\x00", 2)},
      {125, "\x82\x7d"},
      {126, std::string("\x82\x7e\x00\x7e", 4)},
      {65535, "\x82\x7e\xff\xff"},
      {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    const std::string payload(k.size, 'z');
    EXPECT_EQ(encode_frame(Opcode::BINARY, payload), k.header + payload);
  }
  // The length 0x09 is two bytes of code and seven of text, and 0x03f1 is 1009.
  EXPECT_EQ(close_frame(1009, "too big"), std::string("\x88\x09\x03\xf1too big", 11));
  // A control frame holds at most 125 bytes, so 123 of the 200 are left for the reason after the
  // code's two.
  EXPECT_EQ(close_frame(1000, std::string(200, 'r')).size(), 2u + 125u);
}

TEST(WebSocketFrameTest, ReadsTheCodeOfACloseFrame) {
  EXPECT_EQ(close_code_of(std::string("\x03\xe8", 2)), 1000);
  // The literal is split because the b of "bye" is a hex digit and would be read as part of the
  // escape before it.
  EXPECT_EQ(close_code_of("\x03\xe9" "bye"), 1001);
  EXPECT_EQ(close_code_of(""), kCloseNoStatus);
  EXPECT_THROW(close_code_of("\x03"), FrameError);
  EXPECT_EQ(close_code_of("\x03\xe8" "gr\xc3\xbc\xc3\x9f"), 1000);
  // In turn: a byte UTF-8 never uses, a lead byte without its continuation, an overlong form of a
  // slash, and a surrogate half.
  for (const char* reason : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
    try {
      close_code_of(std::string("\x03\xe8") + reason);
      ADD_FAILURE() << "accepted a reason that is not UTF-8";
    } catch (const FrameError& e) {
      EXPECT_EQ(e.code(), kCloseInvalidPayload);
    }
  }
  // The codes RFC 6455 lets a peer send, and those it does not.
  const auto code_text = [](uint16_t code) {
    // High byte first, as in the frame. Code 0 gives two zero bytes, not an empty payload, so it
    // is refused as a code and not read as kCloseNoStatus.
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  };
  for (uint16_t sent : {1000, 1003, 1007, 1011, 1014, 3000, 4999}) {
    EXPECT_EQ(close_code_of(code_text(sent)), sent);
  }
  // 999, 1016, 2999 and 5000 lie just outside the ranges a peer may use; 1004, 1005, 1006 and 1015
  // lie among the protocol's own codes but may not be sent in a frame.
  for (uint16_t refused : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
    SCOPED_TRACE(refused);
    try {
      close_code_of(code_text(refused));
      ADD_FAILURE() << "not refused";
    } catch (const FrameError& e) {
      EXPECT_EQ(e.code(), kCloseProtocolError);
      EXPECT_EQ(std::string(e.what()),
                "a close frame with code " + std::to_string(refused) + ", which no peer may send");
    }
  }
}

}  // namespace
}  // namespace sim_broker
