// SPDX-License-Identifier: Apache-2.0
// The WebSocket side's packet header laid out by hand from its table:
// sign, command, serial and (from the server) error and error text,
// big-endian.
#include "websocket_packet.h"

#include <gtest/gtest.h>

#include "futu_opend/packet.h"

namespace sim_broker {
namespace {

// Checks decode_ws_request and encode_ws_reply against byte strings written out field by field, so
// neither codec is tested by means of the other. A request's header takes 20 bytes (8 of sign, 4
// of command, 8 of serial); a reply's takes 44, with 4 more of error and 20 of error text.
const std::string kSign("ft-v1.0\0", 8);

TEST(WebSocketPacketTest, ReadsARequestsCommandAndItsSerialOfSixtyFourBits) {
  const std::string message = kSign + std::string("\x00\x00\x0b\xb9", 4) +  // 3001
                              std::string("\x00\x00\x00\x01\x00\x00\x00\x05", 8) + "body";
  const WsRequest r = decode_ws_request(message);
  EXPECT_EQ(r.command, 3001u);
  EXPECT_EQ(r.serial, 0x100000005ull);
  EXPECT_EQ(r.body, "body");
  // Twenty bytes are the bare header: a request may have no body.
  EXPECT_EQ(decode_ws_request(message.substr(0, 20)).body, "");
}

TEST(WebSocketPacketTest, RefusesAMessageThatIsNotAPacket) {
  // The second message is 19 bytes, one short of a header; the last two are long enough and fail
  // on their sign.
  const std::string rest(12, '\0');
  for (const std::string& bad : {std::string("ft-v1.0"), kSign + rest.substr(1),
                                 std::string("FT-v1.0\0", 8) + rest,
                                 std::string("ft-v1.1\0", 8) + rest}) {
    EXPECT_THROW(decode_ws_request(bad), opend::PacketError) << bad.size();
  }
}

TEST(WebSocketPacketTest, LaysOutAReplyWithItsErrorAndATextThatAlwaysEnds) {
  const std::string reply = encode_ws_reply(1, 0x0102030405060708ull, -1, "login refused", "b");
  ASSERT_EQ(reply.size(), 44u + 1u);
  EXPECT_EQ(reply.substr(0, 8), kSign);
  EXPECT_EQ(reply.substr(8, 4), std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(reply.substr(12, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(reply.substr(20, 4), "\xff\xff\xff\xff");
  EXPECT_EQ(reply.substr(24, 20), std::string("login refused") + std::string(7, '\0'));
  EXPECT_EQ(reply.substr(44), "b");

  const std::string text = encode_ws_reply(1, 0, 0, "a text \x01\xc3\xa9 far over twenty bytes", "")
                               .substr(24, 20);
  // The control byte and both bytes of the accented letter each turn into '?', so 7 + 3 + 9 = 19
  // bytes of text remain and the twentieth is the NUL.
  EXPECT_EQ(text, std::string("a text ??? far over") + '\0');
}

}  // namespace
}  // namespace sim_broker
