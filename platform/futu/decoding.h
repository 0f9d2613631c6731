// SPDX-License-Identifier: Apache-2.0
// What the conversions from the broker's messages to the SDK's tables
// share: reading a Response and checking it, refusing what must not become
// a table, and the cells the broker's values become (docs/opend-protocol.md,
// "The tables the SDK builds"). Pure functions; any thread.
#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Qot_Common.pb.h"
#include "futu/cell.h"
#include "futu/ret.h"
#include "futu/table.h"
#include "futu_opend/codes.h"

namespace futu::detail {

// A message that cannot become a table: not a message of its protocol,
// lacking a field the definitions require, holding a number that is not
// finite, or far more cells than its size suggests. The text says which.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The broker's own failure: a Response whose retType is not 0.
struct BrokerFailure {
  RetCode ret;
  std::string text;
};

// The protocol of a generated message, as its package names it
// ("Qot_GetKL").
template <class Message>
const std::string& protocol_of() {
  return Message::descriptor()->file()->package();
}

// Why a parsed Response cannot be used, or nothing when it can: it holds
// every field the definitions require (retType, and s2c where `needs_s2c`,
// with everything below it). Throws Refused.
void check_required(const google::protobuf::Message& response, bool parsed, bool has_s2c,
                    bool needs_s2c);

// The text of a failed Response: its retMsg, or one naming the protocol and
// the code when the broker gave none.
std::string failure_text(std::string_view protocol, int32_t ret_type, const std::string& ret_msg);

// Parses `body` into `response` and checks it. No value
// when the Response says success and holds what is required (its s2c is
// then there when `needs_s2c`); the broker's failure otherwise. Throws
// Refused for a body that is not such a Response.
template <class Response>
std::optional<BrokerFailure> read_response(std::string_view body, Response& response,
                                           bool needs_s2c = true) {
  // Parsing clears the message first.
  const bool parsed = response.ParsePartialFromArray(body.data(), static_cast<int>(body.size()));
  if (parsed && response.has_rettype() && response.rettype() != 0) {
    return BrokerFailure{response.rettype(),
                         failure_text(protocol_of<Response>(), response.rettype(),
                                      response.retmsg())};
  }
  check_required(response, parsed, response.has_s2c(), needs_s2c);
  return std::nullopt;
}

// Parses `body` into `response`: whether it is a Response that says
// success and holds an s2c. Never throws: for what is only remembered of a
// push or a reply, where one that cannot be read leaves nothing.
template <class Response>
bool parsed_success(std::string_view body, Response& response) {
  return response.ParsePartialFromArray(body.data(), static_cast<int>(body.size())) &&
         response.rettype() == 0 && response.has_s2c();
}

// `value`, or Refused "<field> is not a finite number (nan)".
double finite(double value, std::string_view field);

// The cell of an optional real: "N/A" when absent.
Cell optional_real(bool present, double value, std::string_view field);
// The cell of an optional text: "N/A" when absent.
Cell optional_text(bool present, const std::string& value);

// An id as the SDK's tables hold it: its decimal text.
Cell id_text(uint64_t id);
// The id such a text names; none for an empty text or one that is not
// wholly a decimal number within 64 bits.
std::optional<uint64_t> decimal_id(std::string_view text);

// The cell of an enumeration number: the SDK member's name, or the number
// in decimal for one the SDK has no member for.
template <class E>
Cell member_cell(int32_t number) {
  if (auto member = opend::from_number<E>(number)) return Cell(name(*member));
  return Cell(std::to_string(number));
}

// "HK.00700" for {1, "00700"}; the bare code for a market we do not know.
std::string joined_code(const Qot_Common::Security& security);
// The same as a cell, made without a text in between.
Cell code_cell(const Qot_Common::Security& security);
// The code of a trade message: joined with its TrdSecMarket when that is
// given and known, else the bare code.
Cell trade_code(std::optional<int32_t> sec_market, std::string_view code);

// The TrdSecMarket of a trade message (an order, a fill, a position), if
// it carries one.
template <class Message>
std::optional<int32_t> sec_market(const Message& m) {
  if (!m.has_secmarket()) return std::nullopt;
  return m.secmarket();
}

// A volume: the real high-precision `hp_volume` wherever the message
// carries it, whatever the market, else the integer `volume`.
Cell volume_cell(int64_t volume, bool has_hp_volume, double hp_volume);

// Qot_Common.SecurityStatus as the SDK names it: "NORMAL" for 1,
// "TO_BE_OPEN" for 8; the number in decimal for one we do not know.
Cell security_status_cell(int32_t number);

// A fixed list of columns, made once and shared by every table of a kind
// (instead of each table copying the names).
ColumnNames columns_of(std::vector<std::string> names);

// The labels of a fresh table of `rows` rows: 0, 1, ...
std::vector<int64_t> row_labels(size_t rows);

// Refuses a table of `cells` cells from a message of `bytes` bytes when it
// has more cells than bytes: no entry of the broker's lists is that small,
// so such a message makes memory out of nothing.
void check_cell_count(size_t cells, size_t bytes);

}  // namespace futu::detail
