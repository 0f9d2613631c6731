// Payload encodings of the wire format (docs/wire-format.md): cells,
// column-major tables, requests with their named arguments in order,
// replies, the HELLO that names a context kind, and pushes.
//
// Encoders never fail on well-formed values. Decoders take a whole payload
// and throw DecodeError for bytes that do not form the expected message,
// including trailing bytes; no forged count makes them allocate more than
// the payload could hold. All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "futu/cell.h"
#include "futu/handlers.h"
#include "futu/ret.h"
#include "futu/table.h"
#include "futu_wire/bytes.h"

namespace futu_wire {

// Cells and tables, as parts of larger payloads.
void write_cell(Writer& w, const futu::Cell& cell);
futu::Cell read_cell(Reader& r);
void write_table(Writer& w, const futu::Table& table);
futu::Table read_table(Reader& r);

// A request argument holds one cell, or a list of cells (a code list, a
// subscription-type list, the bar fields). Enumeration members travel as
// texts holding their member names.
using ArgValue = std::variant<futu::Cell, std::vector<futu::Cell>>;

struct Argument {
  std::string name;
  ArgValue value;

  friend bool operator==(const Argument&, const Argument&) = default;
};
using Arguments = std::vector<Argument>;

struct Request {
  std::string operation;  // "place_order", ...
  Arguments args;         // in the order the SDK call names them

  friend bool operator==(const Request&, const Request&) = default;
};

// The broker's answer: a result code, then a table or a text (a message on
// success, the broker's error text on failure), and for history pages the
// key of the next page.
struct Reply {
  futu::RetCode ret = futu::RET_OK;
  std::optional<futu::Table> table;
  std::string text;
  std::optional<std::string> page_req_key;

  friend bool operator==(const Reply&, const Reply&) = default;
};

std::string encode_hello(std::string_view context_kind);
std::string decode_hello(std::string_view payload);

std::string encode_request(const Request& request);
Request decode_request(std::string_view payload);

std::string encode_reply(const Reply& reply);
Reply decode_reply(std::string_view payload);

// Push payloads begin with a result code: RET_OK and the content, or a
// failure code and the broker's text.
std::string encode_table_push(const futu::Table& table);
std::string encode_order_book_push(const futu::OrderBookContent& book);
std::string encode_failed_push(futu::RetCode ret, std::string_view text);

// (RET_OK, content) or (the pushed failure code, empty content).
std::pair<futu::RetCode, futu::Table> decode_table_push(std::string_view payload);
std::pair<futu::RetCode, futu::OrderBookContent> decode_order_book_push(
    std::string_view payload);

}  // namespace futu_wire
