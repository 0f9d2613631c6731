// SPDX-License-Identifier: Apache-2.0
#include "quote_split.h"

#include <cstdint>

namespace futu::detail {
namespace {

// Field numbers of Qot_UpdateBasicQot: Response.s2c, S2C.basicQotList.
constexpr uint32_t kS2c = 4;
constexpr uint32_t kBasicQotList = 1;

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// One field of an encoded message.
struct Field {
  uint32_t number;
  uint32_t wire_type;
  std::string_view whole;    // tag, length and value
  std::string_view payload;  // a length-delimited field's bytes
};

// Reads the protobuf fields of one message in order; stops for good at the
// first byte that cannot start a field.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  // The next field, or no value at the end and after a fault.
  std::optional<Field> next() {
    if (at_ == bytes_.size()) return std::nullopt;
    const size_t start = at_;
    uint64_t tag = 0;
    if (!varint(tag) || (tag >> 3) == 0 || (tag >> 3) > UINT32_MAX) return fail();
    Field field{static_cast<uint32_t>(tag >> 3), static_cast<uint32_t>(tag & 7), {}, {}};
    uint64_t ignored = 0;
    switch (field.wire_type) {
      case kVarint:
        if (!varint(ignored)) return fail();
        break;
      case kFixed64:
        if (!skip(8)) return fail();
        break;
      case kFixed32:
        if (!skip(4)) return fail();
        break;
      case kLengthDelimited: {
        uint64_t length = 0;
        if (!varint(length) || length > bytes_.size() - at_) return fail();
        field.payload = bytes_.substr(at_, static_cast<size_t>(length));
        at_ += static_cast<size_t>(length);
        break;
      }
      default:
        return fail();  // groups are not in the definitions
    }
    field.whole = bytes_.substr(start, at_ - start);
    return field;
  }

  bool failed() const { return failed_; }
  size_t offset() const { return at_; }

 private:
  bool varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && at_ < bytes_.size(); shift += 7) {
      const auto byte = static_cast<uint8_t>(bytes_[at_++]);
      value |= uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }
  bool skip(size_t n) {
    if (n > bytes_.size() - at_) return false;
    at_ += n;
    return true;
  }
  std::optional<Field> fail() {
    failed_ = true;
    at_ = bytes_.size();
    return std::nullopt;
  }

  std::string_view bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

void append_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The span of the Response's one s2c field: where it starts and ends in
// `body`, and its payload. No value for none, several, or a fault.
std::optional<Field> only_s2c(std::string_view body, size_t& start) {
  FieldReader reader(body);
  std::optional<Field> s2c;
  size_t before = 0;
  while (auto field = reader.next()) {
    if (field->number == kS2c) {
      if (s2c || field->wire_type != kLengthDelimited) return std::nullopt;
      s2c = field;
      start = before;
    }
    before = reader.offset();
  }
  if (reader.failed()) return std::nullopt;
  return s2c;
}

// A basicQotList entry as the parser reads one. A field of that number
// but of another wire type is no quote: the parser keeps it among the
// unknown fields, so it goes with every part like any other field.
bool is_entry(const Field& field) {
  return field.number == kBasicQotList && field.wire_type == kLengthDelimited;
}

}  // namespace

std::optional<SeveralQuotes> several_quotes(std::string_view body) {
  size_t start = 0;
  const auto s2c = only_s2c(body, start);
  if (!s2c) return std::nullopt;
  // Most pushes carry one entry: they are known as such without keeping
  // anything.
  FieldReader counter(s2c->payload);
  size_t entries = 0;
  while (auto field = counter.next()) entries += is_entry(*field);
  if (counter.failed() || entries < 2) return std::nullopt;
  SeveralQuotes push;
  FieldReader reader(s2c->payload);
  while (auto field = reader.next()) {
    auto& into = is_entry(*field) ? push.entries : push.s2c_others;
    into.push_back(field->whole);
  }
  push.before_s2c = body.substr(0, start);
  push.after_s2c = body.substr(start + s2c->whole.size());
  return push;
}

std::string_view single_quote(const SeveralQuotes& push, size_t entry, std::string& scratch) {
  size_t s2c_size = push.entries[entry].size();
  for (std::string_view other : push.s2c_others) s2c_size += other.size();
  scratch.clear();
  scratch.append(push.before_s2c);
  append_varint(scratch, kS2c << 3 | kLengthDelimited);
  append_varint(scratch, s2c_size);
  for (std::string_view other : push.s2c_others) scratch.append(other);
  scratch.append(push.entries[entry]);
  scratch.append(push.after_s2c);
  return scratch;
}

}  // namespace futu::detail
