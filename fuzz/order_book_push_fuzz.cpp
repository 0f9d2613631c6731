// The parsing of a raw order-book push by the SDK's handler base, exactly
// as the receiving thread hands it over. Whatever the base accepts must
// survive a round trip; what it refuses must come back as a failure code
// with empty content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "futu/handlers.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  futu::OrderBookHandlerBase base;
  auto [ret, book] = base.on_recv_rsp(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ret == futu::RET_OK) {
    fuzz::check_order_book_push(book);
  } else if (!book.code.empty() || !book.svr_recv_time_bid.empty() ||
             !book.svr_recv_time_ask.empty() || !book.Bid.empty() || !book.Ask.empty()) {
    fuzz::fail("a refused push came with content");
  }
  return 0;
}
