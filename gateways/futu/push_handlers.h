// SPDX-License-Identifier: Apache-2.0
// The gateway's four push handlers. Each parses a push through its SDK base
// and forwards accepted content to the gateway; a push with a failing result
// code is answered with RET_ERROR and dropped. Errors of the gateway's
// processing are not caught here (the SDK reports them). Receiving threads.
//
// The library's own: the gateway registers them on its contexts
// (connect_quote, connect_trade), and nothing outside it needs to; a user's
// code hears pushes through a PushListener (quayside/push_listener.h).
#pragma once

#include <string_view>
#include <utility>

#include "futu/handlers.h"
#include "futu/ret.h"

namespace quayside {

class FutuGateway;

class QuoteHandler : public futu::StockQuoteHandlerBase {
 public:
  explicit QuoteHandler(FutuGateway& gateway) : gateway(gateway) {}
  std::pair<futu::RetCode, futu::Table> on_recv_rsp(
      std::string_view rsp_str) override;
  FutuGateway& gateway;
};

class OrderBookHandler : public futu::OrderBookHandlerBase {
 public:
  explicit OrderBookHandler(FutuGateway& gateway) : gateway(gateway) {}
  std::pair<futu::RetCode, futu::OrderBookContent> on_recv_rsp(
      std::string_view rsp_str) override;
  FutuGateway& gateway;
};

class TradeOrderHandler : public futu::TradeOrderHandlerBase {
 public:
  explicit TradeOrderHandler(FutuGateway& gateway) : gateway(gateway) {}
  std::pair<futu::RetCode, futu::Table> on_recv_rsp(
      std::string_view rsp_str) override;
  FutuGateway& gateway;
};

class TradeDealHandler : public futu::TradeDealHandlerBase {
 public:
  explicit TradeDealHandler(FutuGateway& gateway) : gateway(gateway) {}
  std::pair<futu::RetCode, futu::Table> on_recv_rsp(
      std::string_view rsp_str) override;
  FutuGateway& gateway;
};

}  // namespace quayside
