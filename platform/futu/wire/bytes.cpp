/*
 * Turns numbers and texts into bytes and back: fixed-width values go low byte first, varints in
 * groups of seven bits, lowest first, with the high bit set on all but the last byte.
 */
#include "futu_wire/bytes.h"

#include <cstring>

namespace futu_wire {

void Writer::u32(uint32_t v) { fixed(v, 4); }

void Writer::uvarint(uint64_t v) {
  while (v >= 0x80) {
    // 300 goes out as 0xAC, 0x02.
    u8(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  u8(static_cast<uint8_t>(v));
}

void Writer::svarint(int64_t v) {
  // Zigzag keeps small negative numbers short.
  uint64_t u = static_cast<uint64_t>(v);
  // -1 becomes 1, 1 becomes 2, -2 becomes 3.
  uvarint((u << 1) ^ (v < 0 ? ~uint64_t{0} : 0));
}

void Writer::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  fixed(bits, 8);
}

void Writer::fixed(uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::text(std::string_view s) {
  uvarint(s.size());
  out_.append(s);
}

uint32_t Reader::u32() { return static_cast<uint32_t>(fixed(4)); }

uint64_t Reader::long_uvarint() {
  uint64_t v = 0;
  // Shifts run from 0 to 63, so at most ten bytes are read.
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t b = u8();
    v |= uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) return v;
  }
  throw DecodeError("varint longer than ten bytes");
}

void Reader::expect_end() const {
  if (remaining() != 0) throw DecodeError("trailing bytes");
}

}  // namespace futu_wire
