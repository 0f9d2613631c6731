#include "futu/context.h"

#include <atomic>
#include <utility>

#include "connection.h"

namespace futu {
namespace {

std::atomic<int64_t> g_request_timeout_ms{10000};

using futu_wire::Argument;
using futu_wire::Arguments;

// Enumeration members travel by name.
template <class E>
Cell member(E v) {
  return Cell(name(v));
}

template <class E>
std::vector<Cell> members(const std::vector<E>& values) {
  std::vector<Cell> cells;
  cells.reserve(values.size());
  for (E v : values) cells.push_back(member(v));
  return cells;
}

std::vector<Cell> texts(const std::vector<std::string>& values) {
  return std::vector<Cell>(values.begin(), values.end());
}

MessageReply message_reply(futu_wire::Reply reply) {
  return {reply.ret, reply.table ? reply.table->to_string() : std::move(reply.text)};
}

TableReply table_reply(futu_wire::Reply reply) {
  TableReply out;
  out.ret = reply.ret;
  if (reply.ret != RET_OK) {
    out.error = std::move(reply.text);
  } else if (reply.table) {
    out.data = std::move(*reply.table);
  }
  return out;
}

HistoryReply history_reply(futu_wire::Reply reply) {
  HistoryReply out;
  out.page_req_key = std::move(reply.page_req_key);
  static_cast<TableReply&>(out) = table_reply(std::move(reply));
  return out;
}

}  // namespace

void set_request_timeout(std::chrono::milliseconds timeout) {
  g_request_timeout_ms.store(timeout.count());
}

std::chrono::milliseconds request_timeout() {
  return std::chrono::milliseconds(g_request_timeout_ms.load());
}

OpenContextBase::OpenContextBase(ConnectArgs args, const char* kind)
    : args_(std::move(args)), conn_(std::make_unique<detail::Connection>(args_, kind)) {}

OpenContextBase::~OpenContextBase() = default;

RetCode OpenContextBase::set_handler(std::shared_ptr<PushHandler> handler) {
  return conn_->set_handler(std::move(handler));
}

RetCode OpenContextBase::start() { return conn_->start(); }

void OpenContextBase::close() { conn_->close(); }

OpenQuoteContext::OpenQuoteContext(ConnectArgs args)
    : OpenContextBase(std::move(args), "quote") {}

MessageReply OpenQuoteContext::subscribe(const std::vector<std::string>& code_list,
                                         const std::vector<SubType>& subtype_list,
                                         SubscribeOptions options) {
  return message_reply(connection().request(
      "subscribe", {{"code_list", texts(code_list)},
                    {"subtype_list", members(subtype_list)},
                    {"subscribe_push", Cell(options.subscribe_push)}}));
}

TableReply OpenQuoteContext::get_cur_kline(const std::string& code, int num, SubType ktype,
                                           AuType autype) {
  return table_reply(connection().request(
      "get_cur_kline", {{"code", Cell(code)},
                        {"num", Cell(num)},
                        {"ktype", member(ktype)},
                        {"autype", member(autype)}}));
}

TableReply OpenQuoteContext::get_capital_distribution(const std::string& code) {
  return table_reply(connection().request("get_capital_distribution", {{"code", Cell(code)}}));
}

HistoryReply OpenQuoteContext::request_history_kline(const HistoryKlineArgs& args) {
  Arguments wire_args = {{"code", Cell(args.code)},
                         {"start", Cell(args.start)},
                         {"end", Cell(args.end)},
                         {"ktype", member(args.ktype)},
                         {"autype", member(args.autype)},
                         {"fields", members(args.fields)},
                         {"max_count", Cell(args.max_count)},
                         {"extended_time", Cell(args.extended_time)}};
  if (args.page_req_key) wire_args.push_back({"page_req_key", Cell(*args.page_req_key)});
  return history_reply(connection().request("request_history_kline", std::move(wire_args)));
}

MessageReply OpenTradeContextBase::unlock_trade(const std::string& password) {
  return message_reply(connection().request("unlock_trade", {{"password", Cell(password)}}));
}

TableReply OpenTradeContextBase::place_order(const PlaceOrderArgs& args) {
  return table_reply(connection().request(
      "place_order", {{"price", Cell(args.price)},
                      {"qty", args.qty},
                      {"code", Cell(args.code)},
                      {"trd_side", member(args.trd_side)},
                      {"order_type", member(args.order_type)},
                      {"trd_env", member(args.trd_env)}}));
}

TableReply OpenTradeContextBase::modify_order(ModifyOrderOp op, const std::string& order_id,
                                              const Cell& qty, const Cell& price,
                                              TrdEnvArgs options) {
  return table_reply(connection().request(
      "modify_order", {{"op", member(op)},
                       {"order_id", Cell(order_id)},
                       {"qty", qty},
                       {"price", price},
                       {"trd_env", member(options.trd_env)}}));
}

TableReply OpenTradeContextBase::accinfo_query(TrdEnvArgs options) {
  return table_reply(
      connection().request("accinfo_query", {{"trd_env", member(options.trd_env)}}));
}

TableReply OpenTradeContextBase::position_list_query(TrdEnvArgs options) {
  return table_reply(
      connection().request("position_list_query", {{"trd_env", member(options.trd_env)}}));
}

OpenSecTradeContext::OpenSecTradeContext(ConnectArgs args)
    : OpenTradeContextBase(std::move(args), "sec_trade") {}

OpenFutureTradeContext::OpenFutureTradeContext(ConnectArgs args)
    : OpenTradeContextBase(std::move(args), "future_trade") {}

OpenCryptoTradeContext::OpenCryptoTradeContext(ConnectArgs args)
    : OpenTradeContextBase(std::move(args), "crypto_trade") {}

}  // namespace futu
