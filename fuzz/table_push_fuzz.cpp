// The parsing of a raw quote, order or deal push by the SDK's handler
// bases, exactly as the receiving thread hands it over. Whatever the base
// accepts must be a well-shaped table that survives a round trip; what it
// refuses must come back as a failure code with an empty table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "futu/handlers.h"
#include "round_trip.h"

namespace {

template <class Base>
void parse_with(std::string_view push) {
  Base base;
  auto [ret, table] = base.on_recv_rsp(push);
  if (ret == futu::RET_OK) {
    fuzz::check_table_push(table);
  } else if (!(table == futu::Table())) {
    fuzz::fail("a refused push came with content");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view push(reinterpret_cast<const char*>(data), size);
  // The three bases share one parser today; each is held to it anyway.
  parse_with<futu::StockQuoteHandlerBase>(push);
  parse_with<futu::TradeOrderHandlerBase>(push);
  parse_with<futu::TradeDealHandlerBase>(push);
  return 0;
}
