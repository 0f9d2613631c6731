// Primitive encodings of the wire format: little-endian fixed-width
// integers and reals, LEB128 varints (zigzag for signed values) and
// length-prefixed texts. Writer appends to a caller's buffer; Reader walks a
// view of received bytes and throws DecodeError at the first byte that does
// not fit, so decoders need no error checks on the happy path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace futu_wire {

// Bytes that do not form what the reader expected. The message names what
// was wrong ("truncated", "unknown cell tag 9", ...).
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v);
  void uvarint(uint64_t v);
  void svarint(int64_t v);
  void f64(double v);
  // A varint byte count, then the bytes.
  void text(std::string_view s);

 private:
  // The low `bytes` bytes of `v`, least significant first.
  void fixed(uint64_t v, size_t bytes);

  std::string& out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {}

  uint8_t u8() {
    need(1);
    return static_cast<uint8_t>(*p_++);
  }
  uint32_t u32();
  // Decoding a push reads a varint, a real or a text for nearly every cell,
  // so these are inline; only multi-byte varints leave the fast path.
  uint64_t uvarint() {
    if (p_ != end_ && !(static_cast<uint8_t>(*p_) & 0x80)) {
      return static_cast<uint8_t>(*p_++);
    }
    return long_uvarint();
  }
  int64_t svarint() {
    uint64_t u = uvarint();
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  double f64() {
    uint64_t bits = fixed(8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // A view into the input; valid as long as the input is.
  std::string_view text() {
    uint64_t n = uvarint();
    if (n > remaining()) throw DecodeError("truncated text");
    std::string_view s(p_, static_cast<size_t>(n));
    p_ += n;
    return s;
  }
  // A varint element count, checked against the bytes left: each element
  // takes at least `min_bytes_each` bytes, so a forged count can never make
  // the caller reserve more than the input could hold.
  size_t count(size_t min_bytes_each = 1) {
    uint64_t n = uvarint();
    if (n > remaining() / min_bytes_each) {
      throw DecodeError("element count exceeds the bytes left");
    }
    return static_cast<size_t>(n);
  }

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  // Throws DecodeError when bytes are left over.
  void expect_end() const;

 private:
  // A varint of any length, up to ten bytes.
  uint64_t long_uvarint();
  // A little-endian integer of `bytes` bytes.
  uint64_t fixed(size_t bytes) {
    need(bytes);
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
      v |= uint64_t{static_cast<uint8_t>(p_[i])} << (8 * i);
    }
    p_ += bytes;
    return v;
  }
  void need(size_t n) const {
    if (remaining() < n) throw DecodeError("truncated");
  }

  const char* p_;
  const char* end_;
};

}  // namespace futu_wire
