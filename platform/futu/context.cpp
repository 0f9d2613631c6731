#include "futu/context.h"

#include <atomic>
#include <utility>
#include <variant>

#include "accounts.h"
#include "connection.h"
#include "decoding.h"
#include "futu_opend/protocol.h"
#include "print_line.h"
#include "replies_from_broker.h"
#include "requests.h"

namespace futu {
namespace detail {

// What a trade context knows of its accounts from its start on.
struct TradeAccounts {
  TradeCategory category;
  NamedAccounts named;
  std::vector<Account> list;
  // Why there is no list: the broker's refusal, or the connection's failure.
  std::string unknown;
};

}  // namespace detail

namespace {

std::atomic<int64_t> g_request_timeout_ms{10000};

void set_failure(MessageReply& reply, std::string text) {
  reply.ret = RET_ERROR;
  reply.message = std::move(text);
}
void set_failure(TableReply& reply, std::string text) {
  reply.ret = RET_ERROR;
  reply.error = std::move(text);
}
void set_failure(HistoryBarsReply& reply, std::string text) {
  reply.ret = RET_ERROR;
  reply.error = std::move(text);
}

// Builds the request with `build`, sends it as `proto_id` and makes the
// reply from the answer with `convert`; an argument that cannot be sent and
// a request without an answer give RET_ERROR and the text why.
// `packet_id` names the request's packetID field, for trade writes.
template <class Reply, class Build, class Convert, class PacketId>
Reply call(detail::Connection& conn, uint32_t proto_id, Build build, Convert convert,
           PacketId packet_id) {
  Reply reply;
  try {
    auto request = build();
    detail::Answer answer = conn.request(proto_id, request, packet_id(request));
    if (answer.failure.empty()) return convert(answer.body);
    set_failure(reply, std::move(answer.failure));
  } catch (const detail::Refused& e) {
    set_failure(reply, e.what());
  }
  return reply;
}

template <class Reply, class Build, class Convert>
Reply call(detail::Connection& conn, uint32_t proto_id, Build build, Convert convert) {
  return call<Reply>(conn, proto_id, build, convert,
                     [](auto&) -> Common::PacketID* { return nullptr; });
}

template <class Request>
Common::PacketID* packet_id_of(Request& request) {
  return request.mutable_c2s()->mutable_packetid();
}

bool wanted(const std::vector<SubType>& subtypes, SubType subtype) {
  return std::find(subtypes.begin(), subtypes.end(), subtype) != subtypes.end();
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
  return call<MessageReply>(
      connection(), opend::kQotSub,
      [&] {
        auto request = detail::subscribe_request(code_list, subtype_list, options.subscribe_push);
        // Pushes may follow the reply at once: they are let in before.
        for (SubType kind : {SubType::QUOTE, SubType::ORDER_BOOK}) {
          if (options.subscribe_push && wanted(subtype_list, kind)) {
            connection().accept_pushes(kind == SubType::QUOTE ? PushKind::QUOTE
                                                              : PushKind::ORDER_BOOK);
          }
        }
        return request;
      },
      detail::subscribe_reply);
}

TableReply OpenQuoteContext::get_cur_kline(const std::string& code, int num, SubType ktype,
                                           AuType autype) {
  return call<TableReply>(
      connection(), opend::kQotGetKL,
      [&] { return detail::kline_request(code, num, ktype, autype); }, detail::kline_reply);
}

TableReply OpenQuoteContext::get_capital_distribution(const std::string& code) {
  return call<TableReply>(
      connection(), opend::kQotGetCapitalDistribution,
      [&] { return detail::capital_distribution_request(code); },
      detail::capital_distribution_reply);
}

HistoryReply OpenQuoteContext::request_history_kline(const HistoryKlineArgs& args) {
  return call<HistoryReply>(
      connection(), opend::kQotRequestHistoryKL, [&] { return detail::history_request(args); },
      detail::history_reply);
}

HistoryBarsReply OpenQuoteContext::request_history_bars(const HistoryKlineArgs& args,
                                                        std::vector<HistoryBar>& bars) {
  bars.clear();
  return call<HistoryBarsReply>(
      connection(), opend::kQotRequestHistoryKL, [&] { return detail::history_request(args); },
      [&](std::string_view body) { return detail::history_bars_reply(body, bars); });
}

OpenTradeContextBase::OpenTradeContextBase(ConnectArgs args, const char* kind, int category)
    : OpenContextBase(std::move(args), kind),
      accounts_(std::make_unique<detail::TradeAccounts>()) {
  accounts_->category = static_cast<detail::TradeCategory>(category);
  accounts_->named = detail::named_accounts_from_environment();
  auto list_request = detail::account_list_request(accounts_->category);
  detail::Answer listed = connection().request(opend::kTrdGetAccList, list_request);
  if (!listed.failure.empty()) {
    accounts_->unknown = std::move(listed.failure);
    return;
  }
  auto accounts = detail::accounts_reply(listed.body);
  if (auto* why = std::get_if<std::string>(&accounts)) {
    accounts_->unknown = "the accounts of this trade context are unknown: " + *why;
    return;
  }
  accounts_->list = std::move(std::get<std::vector<detail::Account>>(accounts));
  if (accounts_->list.empty()) return;
  connection().accept_pushes(PushKind::ORDER);
  connection().accept_pushes(PushKind::DEAL);
  auto push_request = detail::account_push_request(accounts_->list);
  detail::Answer registered = connection().request(opend::kTrdSubAccPush, push_request);
  std::string refusal = registered.failure.empty()
                            ? detail::account_push_reply(registered.body)
                            : std::move(registered.failure);
  if (!refusal.empty()) {
    detail::print_line("futu: no order or deal pushes will come from " + connection().peer() +
                       ": Trd_SubAccPush failed: " + refusal);
  }
}

OpenTradeContextBase::~OpenTradeContextBase() = default;

MessageReply OpenTradeContextBase::unlock_trade(const std::string& password) {
  return call<MessageReply>(
      connection(), opend::kTrdUnlockTrade, [&] { return detail::unlock_request(password); },
      detail::unlock_reply);
}

namespace {

// The header of a trade request in `env` about a code of `qot_market`, or
// the text why there is none. Throws Refused.
detail::TradeTarget target_of(const detail::TradeAccounts& accounts, TrdEnv env,
                              std::optional<int32_t> qot_market) {
  if (!accounts.unknown.empty()) throw detail::Refused(accounts.unknown);
  auto choice = detail::choose_account(accounts.category, accounts.list, accounts.named, env,
                                       qot_market);
  if (auto* refusal = std::get_if<std::string>(&choice)) throw detail::Refused(*refusal);
  return {env, std::get<detail::AccountChoice>(choice)};
}

}  // namespace

TableReply OpenTradeContextBase::place_order(const PlaceOrderArgs& args) {
  return call<TableReply>(
      connection(), opend::kTrdPlaceOrder,
      [&] {
        const auto market = detail::security_of(args.code).market();
        return detail::place_order_request(args, target_of(*accounts_, args.trd_env, market));
      },
      [&](std::string_view body) { return detail::place_order_reply(body, args); },
      packet_id_of<Trd_PlaceOrder::Request>);
}

TableReply OpenTradeContextBase::modify_order(ModifyOrderOp op, const std::string& order_id,
                                              const Cell& qty, const Cell& price,
                                              TrdEnvArgs options) {
  return call<TableReply>(
      connection(), opend::kTrdModifyOrder,
      [&] {
        return detail::modify_order_request(
            op, order_id, qty, price, target_of(*accounts_, options.trd_env, std::nullopt));
      },
      detail::modify_order_reply, packet_id_of<Trd_ModifyOrder::Request>);
}

TableReply OpenTradeContextBase::accinfo_query(TrdEnvArgs options) {
  return call<TableReply>(
      connection(), opend::kTrdGetFunds,
      [&] { return detail::funds_request(target_of(*accounts_, options.trd_env, std::nullopt)); },
      detail::funds_reply);
}

TableReply OpenTradeContextBase::position_list_query(TrdEnvArgs options) {
  return call<TableReply>(
      connection(), opend::kTrdGetPositionList,
      [&] {
        return detail::positions_request(target_of(*accounts_, options.trd_env, std::nullopt));
      },
      detail::positions_reply);
}

OpenSecTradeContext::OpenSecTradeContext(ConnectArgs args)
    : OpenTradeContextBase(std::move(args), "sec_trade",
                           static_cast<int>(detail::TradeCategory::SECURITIES)) {}

OpenFutureTradeContext::OpenFutureTradeContext(ConnectArgs args)
    : OpenTradeContextBase(std::move(args), "future_trade",
                           static_cast<int>(detail::TradeCategory::FUTURES)) {}

OpenCryptoTradeContext::OpenCryptoTradeContext(ConnectArgs args)
    : OpenTradeContextBase(std::move(args), "crypto_trade",
                           static_cast<int>(detail::TradeCategory::CRYPTO)) {}

}  // namespace futu
