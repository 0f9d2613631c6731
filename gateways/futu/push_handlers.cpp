// SPDX-License-Identifier: Apache-2.0
#include "push_handlers.h"

#include "quayside/futu_gateway.h"

namespace quayside {

namespace {

// What every handler does with the content its SDK base parsed: a failing
// push is answered with RET_ERROR and dropped; an accepted one goes to the
// gateway, whose errors are left to the SDK.
template <class Content, class Process>
std::pair<futu::RetCode, Content> forward(
    std::pair<futu::RetCode, Content> parsed, Process process) {
  if (parsed.first != futu::RET_OK) {
    return {futu::RET_ERROR, std::move(parsed.second)};
  }
  process(parsed.second);
  return {futu::RET_OK, std::move(parsed.second)};
}

}  // namespace

std::pair<futu::RetCode, futu::Table> QuoteHandler::on_recv_rsp(
    std::string_view rsp_str) {
  return forward(futu::StockQuoteHandlerBase::on_recv_rsp(rsp_str),
                 [this](const futu::Table& t) { gateway.process_quote(t); });
}

std::pair<futu::RetCode, futu::OrderBookContent> OrderBookHandler::on_recv_rsp(
    std::string_view rsp_str) {
  return forward(futu::OrderBookHandlerBase::on_recv_rsp(rsp_str),
                 [this](const futu::OrderBookContent& c) {
                   gateway.process_orderbook(c);
                 });
}

std::pair<futu::RetCode, futu::Table> TradeOrderHandler::on_recv_rsp(
    std::string_view rsp_str) {
  return forward(futu::TradeOrderHandlerBase::on_recv_rsp(rsp_str),
                 [this](const futu::Table& t) { gateway.process_order(t); });
}

std::pair<futu::RetCode, futu::Table> TradeDealHandler::on_recv_rsp(
    std::string_view rsp_str) {
  return forward(futu::TradeDealHandlerBase::on_recv_rsp(rsp_str),
                 [this](const futu::Table& t) { gateway.process_deal(t); });
}

}  // namespace quayside
