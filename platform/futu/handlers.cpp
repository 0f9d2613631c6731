#include "futu/handlers.h"

#include <exception>

#include "futu_wire/codec.h"

namespace futu {

// A push the wire decoder refuses, for whatever reason, is answered like a
// failed push: the handler must go on with the next one.
std::pair<RetCode, Table> parse_table_push(std::string_view rsp_str) {
  try {
    return futu_wire::decode_table_push(rsp_str);
  } catch (const std::exception&) {
    return {RET_ERROR, Table()};
  }
}

std::pair<RetCode, OrderBookContent> parse_order_book_push(std::string_view rsp_str) {
  try {
    return futu_wire::decode_order_book_push(rsp_str);
  } catch (const std::exception&) {
    return {RET_ERROR, OrderBookContent()};
  }
}

}  // namespace futu
