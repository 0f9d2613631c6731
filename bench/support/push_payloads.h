// SPDX-License-Identifier: Apache-2.0
// Push packets as the simulated broker writes them: the 44-byte header and
// the broker's Response message, with the fields the simulator fills and
// texts of the same lengths (docs/opend-protocol.md). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// A quote push (Qot_UpdateBasicQot) of the Hong Kong stock `code`.
std::string quote_packet(const std::string& code, double last_price);

// An order-book push (Qot_UpdateOrderBook) for `code` with `levels` levels
// a side, the best bid at `best_bid` (the best ask a tick above), and
// millisecond receive times.
std::string order_book_packet(const std::string& code, int levels = 10,
                              double best_bid = 368.0);

// An order push (Trd_UpdateOrder) of a real Hong Kong account: order
// `order_id` for `code`, partly filled.
std::string order_packet(uint64_t order_id, const std::string& code);

}  // namespace bench
