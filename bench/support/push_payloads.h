// Push payloads (the bytes a handler's on_recv_rsp receives) shaped like the
// simulated broker's: the same columns, cell types and text lengths. Pure;
// any thread.
#pragma once

#include <string>

namespace bench {

// A one-row quote push for `code`: fifteen columns.
std::string quote_push(const std::string& code, double last_price);

// An order book for `code` with `levels` levels a side and millisecond
// receive times.
std::string order_book_push(const std::string& code, int levels = 10);

// A one-row order push for `orderid`, partly filled: thirteen columns.
std::string order_push(const std::string& orderid, const std::string& code);

}  // namespace bench
