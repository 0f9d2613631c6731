// SPDX-License-Identifier: Apache-2.0
// Push handler bases. The SDK calls on_recv_rsp of each registered handler
// with the raw push: the body of the broker's push packet (its protocol's
// Response message) exactly as it came, except that a quote push carrying
// several securities is handed over as one such body per security, in
// order. A derived handler overrides on_recv_rsp and calls the base's to
// parse the push into (result code, content); a push whose result code says
// it failed gives that code and empty content, and a push the base cannot
// parse, or refuses (a field the definitions require missing, a number that
// is not finite), gives RET_ERROR, empty content and one printed line.
//
// What a handler may do. It runs on its context's receiving thread, one
// push at a time in the order the pushes came. It may make requests, on any
// context, its own included, and they are answered as promptly as from any
// other thread: while such a request waits for its reply the thread reads
// its own context's connection on, so that the replies other threads (a
// handler of another context asking this one) wait for still arrive; the
// pushes that arrive meanwhile are handed over after the handler returns,
// in order. What stays forbidden: closing its own context, and waiting for
// something only a later push of its own context brings (a condition that
// the next push would set): that push waits for the handler to return.
// What it throws the SDK catches: one printed line names the handler, the
// push and the exception, the push is dropped and the next one follows.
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

// Parses a quote, order or deal push into its table: the body alone does
// not say which protocol it is, the handler's kind does. RET_ERROR for
// ORDER_BOOK. Any thread; prints one line for a push it refuses.
std::pair<RetCode, Table> parse_table_push(PushKind kind,
                                           std::string_view rsp_str);
// Parses an order-book push. Any thread; prints one line for a push it
// refuses.
std::pair<RetCode, OrderBookContent> parse_order_book_push(
    std::string_view rsp_str);

template <PushKind K>
class TablePushHandlerBase : public PushHandler {
 public:
  PushKind kind() const final { return K; }
  void deliver(std::string_view rsp_str) final { on_recv_rsp(rsp_str); }
  // Receiving thread. Parses the push; override to act on it.
  virtual std::pair<RetCode, Table> on_recv_rsp(std::string_view rsp_str) {
    return parse_table_push(K, rsp_str);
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
