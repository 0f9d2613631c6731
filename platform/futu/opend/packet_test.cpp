// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/packet.h"

#include <gtest/gtest.h>

#include <string>

#include "futu_opend/digest.h"
#include "futu_opend/packet_reader.h"

namespace opend {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Without the cast a negative char would give a negative index after the shift.
    out.push_back(kHex[static_cast<uint8_t>(c) >> 4]);
    out.push_back(kHex[static_cast<uint8_t>(c) & 0xf]);
  }
  return out;
}

TEST(Digest, KnownVectors) {
  const Sha1 abc = sha1("abc");
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(abc.data()), abc.size())),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("123456"), "e10adc3949ba59abbe56e057f20f883e");
  EXPECT_TRUE(equal_in_constant_time("secret", "secret"));
  EXPECT_FALSE(equal_in_constant_time("secret", "secreT"));
  // Unequal lengths must compare as different even where one text is the start of the other.
  EXPECT_FALSE(equal_in_constant_time("secret", "secre"));
}

TEST(Packet, HeaderLayout) {
  const std::string packet = encode_packet(3005, 0x01020304, "abc");
  ASSERT_EQ(packet.size(), kHeaderSize + 3);
  EXPECT_EQ(hex(packet.substr(0, 16)),
            "4654"          // "FT"
            "bd0b0000"      // 3005
            "00" "00"       // protobuf, version 0
            "04030201"      // serial
            "03000000");    // body length
  EXPECT_EQ(hex(packet.substr(16, 20)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(packet.substr(36, 8)), "0000000000000000");
  EXPECT_EQ(packet.substr(kHeaderSize), "abc");

  auto header = decode_header(packet);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->proto_id, 3005u);
  EXPECT_EQ(header->serial, 0x01020304u);
  EXPECT_EQ(header->body_length, 3u);
  EXPECT_NO_THROW(check_body(*header, "abc"));
  EXPECT_THROW(check_body(*header, "abd"), PacketError);
}

TEST(Packet, RefusedHeaders) {
  std::string good = encode_packet(1001, 1, "");
  EXPECT_FALSE(decode_header(good.substr(0, kHeaderSize - 1)));

  struct Case {
    const char* name;
    size_t offset;
    std::string bytes;
  };
  const Case cases[] = {
      {"magic", 0, "GT"},
      {"body format JSON", 6, std::string(1, '\1')},
      {"protocol version 1", 7, std::string(1, '\1')},
      {"length over the limit", 12, std::string("\x01\x00\x10\x00", 4)},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad.replace(c.offset, c.bytes.size(), c.bytes);
    EXPECT_THROW(decode_header(bad), PacketError) << c.name;
  }
  EXPECT_THROW(encode_packet(1, 1, std::string(kMaxBody + 1, 'x')), PacketError);
}

TEST(PacketReader, WholePacketsFromAnyCut) {
  std::string stream = encode_packet(1001, 1, "first") + encode_packet(3005, 0, "") +
                       encode_packet(2208, 0, std::string(300, 'o'));
  // One byte at a time stops at every possible place, 7 drifts across the header fields, and the
  // whole stream puts all three packets into one append. The last piece may be shorter than the
  // step, since substr cuts it at the end.
  for (size_t step : {size_t{1}, size_t{7}, size_t{44}, stream.size()}) {
    PacketReader reader;
    reader.append("");  // a piece of nothing, before anything came
    std::vector<std::pair<uint32_t, std::string>> got;
    for (size_t at = 0; at < stream.size(); at += step) {
      reader.append(std::string_view(stream).substr(at, step));
      while (auto packet = reader.next()) {
        // The body is copied out because packet->body views the reader's buffer, which a later
        // append may move or overwrite.
        got.emplace_back(packet->header.proto_id, std::string(packet->body));
      }
    }
    ASSERT_EQ(got.size(), 3u) << "step " << step;
    EXPECT_EQ(got[0], std::make_pair(1001u, std::string("first")));
    EXPECT_EQ(got[1].second, "");
    EXPECT_EQ(got[2].second, std::string(300, 'o'));
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(PacketReader, DeclaredLengthCostsNothingUntilItArrives) {
  // Only the header is kept: it promises kMaxBody bytes, of which two arrive. next() has to wait,
  // and what is buffered is what came, not what was declared.
  std::string header = encode_packet(3005, 0, std::string(kMaxBody, 'x')).substr(0, kHeaderSize);
  PacketReader reader;
  reader.append(header);
  reader.append("xx");
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.buffered(), kHeaderSize + 2);
}

TEST(PacketReader, BodyNotMatchingItsHashStopsTheStream) {
  std::string packet = encode_packet(2208, 0, "order");
  // The header still holds the digest of "order", while the body now reads "ordeR".
  packet.back() = 'R';
  PacketReader reader;
  reader.append(packet);
  EXPECT_THROW(reader.next(), PacketError);
}

}  // namespace
}  // namespace opend
