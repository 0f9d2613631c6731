// Push handler bases. The SDK calls on_recv_rsp of each registered handler
// on the context's receiving thread, with the raw push exactly as it came
// off the wire. A derived handler overrides on_recv_rsp and calls the base's
// to parse the push into (result code, content); a push the base cannot
// parse gives a code other than RET_OK and empty content.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "futu/cell.h"
#include "futu/ret.h"
#include "futu/table.h"

namespace futu {

enum class PushKind { QUOTE, ORDER_BOOK, ORDER, DEAL };

// One price level of a book side: its first three elements.
struct BookLevel {
  Cell price;
  Cell volume;
  Cell order_count;
};

// The key-value record of an order-book push.
struct OrderBookContent {
  std::string code;
  std::string svr_recv_time_bid;
  std::string svr_recv_time_ask;
  std::vector<BookLevel> Bid;
  std::vector<BookLevel> Ask;
};

class PushHandler {
 public:
  virtual ~PushHandler() = default;
  // Which pushes this handler receives.
  virtual PushKind kind() const = 0;
  // SDK entry point, receiving thread: hands the raw push to on_recv_rsp.
  virtual void deliver(std::string_view rsp_str) = 0;
};

// Parses a quote, order or deal push into its table. Pure; any thread.
std::pair<RetCode, Table> parse_table_push(std::string_view rsp_str);
// Parses an order-book push. Pure; any thread.
std::pair<RetCode, OrderBookContent> parse_order_book_push(
    std::string_view rsp_str);

template <PushKind K>
class TablePushHandlerBase : public PushHandler {
 public:
  PushKind kind() const final { return K; }
  void deliver(std::string_view rsp_str) final { on_recv_rsp(rsp_str); }
  // Receiving thread. Parses the push; override to act on it.
  virtual std::pair<RetCode, Table> on_recv_rsp(std::string_view rsp_str) {
    return parse_table_push(rsp_str);
  }
};

using StockQuoteHandlerBase = TablePushHandlerBase<PushKind::QUOTE>;
using TradeOrderHandlerBase = TablePushHandlerBase<PushKind::ORDER>;
using TradeDealHandlerBase = TablePushHandlerBase<PushKind::DEAL>;

class OrderBookHandlerBase : public PushHandler {
 public:
  PushKind kind() const final { return PushKind::ORDER_BOOK; }
  void deliver(std::string_view rsp_str) final { on_recv_rsp(rsp_str); }
  // Receiving thread. Parses the push; override to act on it.
  virtual std::pair<RetCode, OrderBookContent> on_recv_rsp(
      std::string_view rsp_str) {
    return parse_order_book_push(rsp_str);
  }
};

}  // namespace futu
