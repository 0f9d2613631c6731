// What the fuzz targets hold the decoders to beyond "no crash, no leak, no
// undefined behaviour": whatever a decoder accepts, the encoder writes out
// in a form that the decoder reads back and the encoder writes out to the
// very same bytes. A decoder that accepts what its encoder cannot express,
// or an encoder that writes what its decoder refuses, aborts the run.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "check.h"
#include "futu/handlers.h"
#include "futu/ret.h"
#include "futu/table.h"
#include "futu_wire/codec.h"

namespace fuzz {

// `encode(value)` must decode, and the decoded value must encode to the
// same bytes. `decode` throws for what it refuses.
template <class T, class Encode, class Decode>
void check_round_trip(const T& value, Encode encode, Decode decode) {
  const std::string bytes = encode(value);
  std::string again;
  try {
    again = encode(decode(std::string_view(bytes)));
  } catch (const std::exception& e) {
    fail(std::string("the decoder refused what the encoder wrote: ") + e.what());
  }
  if (again != bytes) fail("encoding changed across a round trip");
}

// A decoded table keeps one name and one full column per column, so that
// every later cell access stays in bounds.
inline void check_table_shape(const futu::Table& table) {
  for (size_t c = 0; c < table.column_count(); ++c) {
    if (table.column_at(c).size() != table.row_count()) {
      fail("a column shorter or longer than the index");
    }
  }
}

// The round trip of each wire message the decoders accept.
inline void check_table_push(const futu::Table& table) {
  check_table_shape(table);
  check_round_trip(table, futu_wire::encode_table_push, [](std::string_view bytes) {
    auto [ret, decoded] = futu_wire::decode_table_push(bytes);
    if (ret != futu::RET_OK) fail("a table push came back as a failed push");
    return decoded;
  });
}

inline void check_order_book_push(const futu::OrderBookContent& book) {
  check_round_trip(book, futu_wire::encode_order_book_push, [](std::string_view bytes) {
    auto [ret, decoded] = futu_wire::decode_order_book_push(bytes);
    if (ret != futu::RET_OK) fail("an order-book push came back as a failed push");
    return decoded;
  });
}

inline void check_reply(const futu_wire::Reply& reply) {
  if (reply.table) check_table_shape(*reply.table);
  check_round_trip(reply, futu_wire::encode_reply, futu_wire::decode_reply);
}

inline void check_request(const futu_wire::Request& request) {
  check_round_trip(request, futu_wire::encode_request, futu_wire::decode_request);
}

inline void check_hello(const std::string& kind) {
  check_round_trip(kind, futu_wire::encode_hello, futu_wire::decode_hello);
}

}  // namespace fuzz
