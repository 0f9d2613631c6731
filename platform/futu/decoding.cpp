// SPDX-License-Identifier: Apache-2.0
#include "decoding.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>
#include <utility>

#include "Qot_Common.pb.h"

namespace futu::detail {
namespace {

// "ToBeOpen" -> "TO_BE_OPEN".
std::string upper_words(std::string_view camel) {
  std::string out;
  for (size_t i = 0; i < camel.size(); ++i) {
    // The character functions are undefined for negative values, which a plain char may hold,
    // hence the unsigned type.
    const unsigned char c = static_cast<unsigned char>(camel[i]);
    // An underscore goes in where a capital follows something that is not a capital, so a run of
    // capitals stays together: "HKFuture" would become "HKFUTURE", not "H_K_FUTURE".
    if (i > 0 && std::isupper(c) && !std::isupper(static_cast<unsigned char>(camel[i - 1]))) {
      out.push_back('_');
    }
    out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

// Every member of Qot_Common.SecurityStatus by number, named from the
// definitions themselves ("SecurityStatus_ToBeOpen" -> "TO_BE_OPEN").
std::vector<std::pair<int32_t, std::string>> security_status_names() {
  const auto* statuses = Qot_Common::SecurityStatus_descriptor();
  constexpr std::string_view kPrefix = "SecurityStatus_";
  std::vector<std::pair<int32_t, std::string>> names;
  for (int i = 0; i < statuses->value_count(); ++i) {
    // The view points into the descriptor, which lives as long as the program, so trimming it
    // copies nothing.
    std::string_view member = statuses->value(i)->name();
    if (member.starts_with(kPrefix)) member.remove_prefix(kPrefix.size());
    names.emplace_back(statuses->value(i)->number(), upper_words(member));
  }
  return names;
}

}  // namespace

// Goes from the coarsest fault to the finest. The second check can speak only if the caller parsed
// with a Partial function, since protobuf's ordinary parse already returns false when a required
// field is missing. needs_s2c is the caller's word that this reply cannot do without its body.
void check_required(const google::protobuf::Message& response, bool parsed, bool has_s2c,
                    bool needs_s2c) {
  if (!parsed) throw Refused("not a " + response.GetDescriptor()->full_name() + " message");
  if (!response.IsInitialized()) {
    throw Refused("it lacks the required " + response.InitializationErrorString());
  }
  if (needs_s2c && !has_s2c) throw Refused("it lacks the required s2c");
}

std::string failure_text(std::string_view protocol, int32_t ret_type, const std::string& ret_msg) {
  if (!ret_msg.empty()) return ret_msg;
  return std::string(protocol) + " failed with retType " + std::to_string(ret_type) +
         " and no message";
}

// NaN is tested first because it compares false with 0 and would otherwise be shown as "-inf".
double finite(double value, std::string_view field) {
  if (std::isfinite(value)) return value;
  const char* shown = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  throw Refused(std::string(field) + " is not a finite number (" + shown + ")");
}

// An absent value is not looked at, so whatever it holds cannot cause a refusal.
Cell optional_real(bool present, double value, std::string_view field) {
  return present ? Cell(finite(value, field)) : Cell("N/A");
}

// A text that is present but empty stays empty; "N/A" stands for absence alone.
Cell optional_text(bool present, const std::string& value) {
  return present ? Cell(value) : Cell("N/A");
}

// Fills the buffer from its end: 507 writes 7, 0, 5. The largest id has 20 digits, so 24 bytes
// suffice, and the do-while gives "0" for zero.
Cell id_text(uint64_t id) {
  char digits[24];
  char* at = digits + sizeof digits;
  do {
    *--at = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  return Cell(std::string_view(at, static_cast<size_t>(digits + sizeof digits - at)));
}

// The whole text must be digits that fit 64 bits. "12a" stops early, "-1" has no valid start and
// 18446744073709551616 overflows; each gives nullopt.
std::optional<uint64_t> decimal_id(std::string_view text) {
  uint64_t id = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, id);
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return id;
}

namespace {

// "PREFIX.CODE" as a cell, joined in place when it is short, as codes are.
Cell joined_cell(std::optional<std::string_view> prefix, std::string_view code) {
  // Without a prefix there is no dot either, just the bare code.
  if (!prefix) return Cell(code);
  char joined[Cell::kInlineTextCapacity];
  const size_t size = prefix->size() + 1 + code.size();
  if (size > sizeof joined) return Cell(std::string(*prefix) + '.' + std::string(code));
  std::memcpy(joined, prefix->data(), prefix->size());
  joined[prefix->size()] = '.';
  std::memcpy(joined + prefix->size() + 1, code.data(), code.size());
  return Cell(std::string_view(joined, size));
}

}  // namespace

std::string joined_code(const Qot_Common::Security& security) {
  if (auto joined = opend::join_code(security.market(), security.code())) return *joined;
  return security.code();
}

Cell code_cell(const Qot_Common::Security& security) {
  return joined_cell(opend::market_prefix(security.market()), security.code());
}

// A market that is absent or unknown at either step of the lookup leaves the code without a
// prefix.
Cell trade_code(std::optional<int32_t> sec_market, std::string_view code) {
  const auto market = sec_market ? opend::qot_market_of(*sec_market) : std::nullopt;
  return joined_cell(market ? opend::market_prefix(*market) : std::nullopt, code);
}

// The high-precision volume wins when present and makes a real cell; otherwise the cell holds the
// integer.
Cell volume_cell(int64_t volume, bool has_hp_volume, double hp_volume) {
  if (has_hp_volume) return Cell(finite(hp_volume, "hpVolume"));
  return Cell(volume);
}

Cell security_status_cell(int32_t number) {
  // The members number from 0 without gaps wider than a few.
  static const std::vector<Cell> by_number = [] {
    std::vector<Cell> cells;
    for (auto& [member, text] : security_status_names()) {
      if (member < 0) continue;
      // Grows the table to reach the member: number 3 with two cells present makes four. Numbers
      // skipped on the way stay none, and the lookup below shows them as digits, like numbers past
      // the end.
      if (cells.size() <= static_cast<size_t>(member)) cells.resize(member + 1);
      cells[member] = Cell(text);
    }
    return cells;
  }();
  if (number >= 0 && static_cast<size_t>(number) < by_number.size() &&
      !by_number[number].is_none()) {
    return by_number[number];
  }
  return Cell(std::to_string(number));
}

std::vector<int64_t> row_labels(size_t rows) {
  std::vector<int64_t> labels(rows);
  std::iota(labels.begin(), labels.end(), int64_t{0});
  return labels;
}

ColumnNames columns_of(std::vector<std::string> names) {
  return std::make_shared<const std::vector<std::string>>(std::move(names));
}

// A cell takes at least one byte of the message, so 10 cells from 9 bytes cannot be genuine, while
// 9 from 9 pass.
void check_cell_count(size_t cells, size_t bytes) {
  if (cells > bytes) {
    throw Refused(std::to_string(cells) + " cells from a message of " + std::to_string(bytes) +
                  " bytes is more than it can hold");
  }
}

}  // namespace futu::detail
