// SPDX-License-Identifier: Apache-2.0
#include "futu/context.h"

#include <atomic>
#include <utility>
#include <variant>

#include "accounts.h"
#include "connection.h"
#include "decoding.h"
#include "futu_opend/protocol.h"
#include "order_places.h"
#include "print_line.h"
#include "quote_subscriptions.h"
#include "replies_from_broker.h"
#include "request_limits.h"
#include "requests.h"
#include "trade_session.h"

namespace futu {

namespace {

// Implements the public quote and trade contexts as thin blocking calls over one
// detail::Connection each. A context method hands call() a lambda that builds the protobuf request
// and a converter for the raw reply body; call() sends one, waits, and turns refusals and
// transport failures into a RET_ERROR reply. Quote contexts record accepted subscriptions, and
// trade contexts keep accounts, a session and known order places, so that a Restorer can set
// things up again after a reconnect. Trade constructors install the push observer and the restorer
// before they register for pushes. The timeout below is shared by every context in the process.
std::atomic<int64_t> g_request_timeout_ms{10000};

// Builds the request with `build`, sends it as `proto_id` and makes the
// reply from the answer with `convert`; an argument that cannot be sent and
// a request without an answer give RET_ERROR and the text why.
// `packet_id` names the request's packetID field, for trade writes.
template <class Reply, class Build, class Convert, class PacketId>
Reply call(detail::Connection& conn, uint32_t proto_id, Build build, Convert convert,
           PacketId packet_id) {
  // build and convert both run inside the try, so a Refused thrown by either becomes a RET_ERROR
  // reply carrying its text; other exceptions pass through to the caller.
  Reply reply;
  try {
    auto request = build();
    // packet_id(request) points into the local request, which therefore has to stay alive until
    // conn.request() returns. An empty failure text is the sign that body holds a reply.
    detail::Answer answer = conn.request(proto_id, request, packet_id(request));
    if (answer.failure.empty()) return convert(answer.body);
    detail::fail(reply, RET_ERROR, std::move(answer.failure));
  } catch (const detail::Refused& e) {
    detail::fail(reply, RET_ERROR, e.what());
  }
  return reply;
}

// For requests without a packetID field: the null pointer tells Connection::request() that there
// is nothing to fill in.
template <class Reply, class Build, class Convert>
Reply call(detail::Connection& conn, uint32_t proto_id, Build build, Convert convert) {
  return call<Reply>(conn, proto_id, build, convert,
                     [](auto&) -> Common::PacketID* { return nullptr; });
}

// The mutable_ accessors create c2s and packetID when they are absent. The pointer belongs to the
// request and lives no longer than it does.
template <class Request>
Common::PacketID* packet_id_of(Request& request) {
  return request.mutable_c2s()->mutable_packetid();
}

// A registered handler behind the context's observer, which sees each push
// first.
class ObservedHandler final : public PushHandler {
 public:
  ObservedHandler(std::shared_ptr<PushHandler> handler,
                  std::function<void(PushKind, std::string_view)> observer)
      : handler_(std::move(handler)), observer_(std::move(observer)) {}
  // Reports the wrapped handler's own kind, so that registering a wrapper replaces the earlier
  // handler of that kind just as the bare handler would.
  PushKind kind() const override { return handler_->kind(); }
  // The observer runs to its end before the user's handler starts, so the handler can already rely
  // on what the push taught. An exception from the observer keeps the push from the handler.
  void deliver(std::string_view rsp_str) override {
    observer_(handler_->kind(), rsp_str);
    handler_->deliver(rsp_str);
  }

 private:
  const std::shared_ptr<PushHandler> handler_;
  const std::function<void(PushKind, std::string_view)> observer_;
};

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

// conn_ is built from the member args_ because the parameter has been moved from. Members
// initialise in declaration order, so args_ must stay declared before conn_.
OpenContextBase::OpenContextBase(ConnectArgs args, const char* kind)
    : args_(std::move(args)), conn_(std::make_unique<detail::Connection>(args_, kind)) {}

OpenContextBase::~OpenContextBase() = default;

RetCode OpenContextBase::set_handler(std::shared_ptr<PushHandler> handler) {
  // A null handler goes on unwrapped so that Connection can answer RET_ERROR; a wrapper around
  // null would crash in kind(). Only handlers registered after observer_ is set are wrapped, which
  // is why trade contexts set it while they are constructed.
  if (handler && observer_) {
    handler = std::make_shared<ObservedHandler>(std::move(handler), observer_);
  }
  return conn_->set_handler(std::move(handler));
}

RetCode OpenContextBase::start() { return conn_->start(); }

void OpenContextBase::close() { conn_->close(); }

ConnectionState OpenContextBase::connection_state() const { return conn_->state(); }

const char* link_name(ConnectionState::Link link) {
  switch (link) {
    case ConnectionState::Link::CONNECTED: return "CONNECTED";
    case ConnectionState::Link::RECONNECTING: return "RECONNECTING";
    case ConnectionState::Link::LOST: return "LOST";
    case ConnectionState::Link::CLOSED: return "CLOSED";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new enumerator is not handled above.
  return "UNKNOWN";
}

OpenQuoteContext::OpenQuoteContext(ConnectArgs args)
    : OpenContextBase(std::move(args), "quote"),
      subscriptions_(std::make_shared<detail::QuoteSubscriptions>()) {
  // The context and the connection share this object: subscribe() adds to it, and the receiving
  // thread restores from it. It has to be set before start().
  connection().set_restorer(subscriptions_);
}

OpenQuoteContext::~OpenQuoteContext() = default;

MessageReply OpenQuoteContext::subscribe(const std::vector<std::string>& code_list,
                                         const std::vector<SubType>& subtype_list,
                                         SubscribeOptions options) {
  return call<MessageReply>(
      connection(), opend::kQotSub,
      [&] {
        // Built first, so that an argument refused here throws before any push kind is let in.
        auto request = detail::subscribe_request(code_list, subtype_list, options.subscribe_push);
        // Pushes may follow the reply at once: they are let in before.
        for (SubType kind : {SubType::QUOTE, SubType::ORDER_BOOK}) {
          // Only these two subtypes are matched with a push kind. With subscribe_push true and a
          // list of just QUOTE, accept_pushes() is called once, for PushKind::QUOTE; with
          // subscribe_push false it is not called.
          if (options.subscribe_push && wanted(subtype_list, kind)) {
            connection().accept_pushes(kind == SubType::QUOTE ? PushKind::QUOTE
                                                              : PushKind::ORDER_BOOK);
          }
        }
        return request;
      },
      [&](std::string_view body) {
        MessageReply reply = detail::subscribe_reply(body);
        // Recorded only once OpenD has accepted, so a refused subscription is not handed to the
        // restorer.
        if (reply.ret == RET_OK) subscriptions_->add(code_list, subtype_list, options.subscribe_push);
        return reply;
      });
}

TableReply OpenQuoteContext::get_cur_kline(const std::string& code, int num, SubType ktype,
                                           AuType autype) {
  // Capturing the arguments by reference is enough, here and in the other methods, because call()
  // finishes with both callables before it returns.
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

namespace {

// A history request; its first page counts against the broker's limit
// (OpenD counts only a request's first page). Throws Refused.
Qot_RequestHistoryKL::Request admitted_history_request(const HistoryKlineArgs& args) {
  auto request = detail::history_request(args);
  // Comes after the request is built, so a refused argument does not count against the limit. A
  // history read in three pages counts once: the first call has no page_req_key, the next two
  // carry one.
  if (!args.page_req_key) detail::admit_request(opend::kHistoryFirstPageLimit);
  return request;
}

}  // namespace

HistoryReply OpenQuoteContext::request_history_kline(const HistoryKlineArgs& args) {
  return call<HistoryReply>(
      connection(), opend::kQotRequestHistoryKL, [&] { return admitted_history_request(args); },
      detail::history_reply);
}

HistoryBarsReply OpenQuoteContext::request_history_bars(const HistoryKlineArgs& args,
                                                        std::vector<HistoryBar>& bars) {
  // Emptied before anything can fail, so a refused argument or an unanswered request leaves no
  // bars from an earlier call.
  bars.clear();
  return call<HistoryBarsReply>(
      connection(), opend::kQotRequestHistoryKL, [&] { return admitted_history_request(args); },
      [&](std::string_view body) { return detail::history_bars_reply(body, bars); });
}

OpenTradeContextBase::OpenTradeContextBase(ConnectArgs args, const char* kind, int category)
    : OpenContextBase(std::move(args), kind),
      accounts_(std::make_shared<detail::TradeAccounts>()),
      session_(std::make_shared<detail::TradeSession>(accounts_)) {
  // These fields are written without the lock because session_, which shares accounts_, has not
  // yet been given to the connection.
  accounts_->category = static_cast<detail::TradeCategory>(category);
  accounts_->named = detail::named_accounts_from_environment();
  // Captures the places pointer itself rather than this, so the callback does not depend on the
  // context object. modify_order() later looks orders up in the same places.
  observe_pushes([places = accounts_->places](PushKind kind, std::string_view rsp_str) {
    places->learn_from_push(kind, rsp_str);
  });
  // Before the registration: every order and deal push is seen.
  connection().set_restorer(session_);
  const std::string refusal = session_->list_and_register(connection());
  bool listed;
  {
    // From set_restorer() on, the receiving thread can reach accounts_ through session_, hence the
    // lock. Its scope ends before the line is printed.
    std::lock_guard lock(accounts_->mu);
    listed = accounts_->unknown.empty();
  }
  // When the account list itself is missing, target_of() refuses requests with that text, so
  // nothing is printed here. A refused registration alone would otherwise go unnoticed, since
  // queries and orders still find an account.
  if (listed && !refusal.empty()) {
    detail::print_line("futu: no order or deal pushes will come from " + connection().peer() +
                       ": Trd_SubAccPush failed: " + refusal);
  }
}

OpenTradeContextBase::~OpenTradeContextBase() = default;

MessageReply OpenTradeContextBase::unlock_trade(const std::string& password) {
  // Kept outside the lambdas so that the converter can pass on the very request that was sent. It
  // is always set by then, as convert runs only after build has returned.
  std::optional<Trd_UnlockTrade::Request> sent;
  return call<MessageReply>(
      connection(), opend::kTrdUnlockTrade,
      [&] {
        detail::admit_request(opend::kUnlockLimit);
        sent = detail::unlock_request(password);
        return *sent;
      },
      [&](std::string_view body) {
        MessageReply reply = detail::unlock_reply(body);
        // Only an unlock that OpenD accepted reaches the session.
        if (reply.ret == RET_OK) session_->unlocked(*sent);
        return reply;
      });
}

namespace {

// The header of a trade request in `env` about a code of `qot_market`, or
// the text why there is none. Throws Refused.
detail::TradeTarget target_of(const detail::TradeAccounts& accounts, TrdEnv env,
                              std::optional<int32_t> qot_market) {
  std::lock_guard lock(accounts.mu);
  // Throwing Refused inside a build lambda makes call() answer with this text, and nothing is
  // sent.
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
        // The market of the code takes part in choosing the account, so a code that cannot be
        // parsed or has no matching account is refused before the placement limit is touched.
        const auto market = detail::security_of(args.code).market();
        const auto target = target_of(*accounts_, args.trd_env, market);
        auto request = detail::place_order_request(args, target);
        detail::admit_request(opend::kPlacementLimit, target.account.id);
        return request;
      },
      [&](std::string_view body) {
        // Learned before the reply goes back, so that the caller can pass the new order id
        // straight to modify_order().
        accounts_->places->learn_from_placement(body);
        return detail::place_order_reply(body, args);
      },
      packet_id_of<Trd_PlaceOrder::Request>);
}

TableReply OpenTradeContextBase::modify_order(ModifyOrderOp op, const std::string& order_id,
                                              const Cell& qty, const Cell& price,
                                              TrdEnvArgs options) {
  return call<TableReply>(
      connection(), opend::kTrdModifyOrder,
      [&] {
        // A known order is changed under the account and market it was placed in. Otherwise the
        // account is chosen from the environment alone, with no market to narrow it.
        const auto place = accounts_->places->find(order_id, options.trd_env);
        const auto target =
            place ? *place : target_of(*accounts_, options.trd_env, std::nullopt);
        auto request = detail::modify_order_request(op, order_id, qty, price, target);
        // Admitted last, under the id of the account finally chosen, so that a request refused
        // while being built does not count.
        detail::admit_request(opend::kModifyLimit, target.account.id);
        return request;
      },
      detail::modify_order_reply, packet_id_of<Trd_ModifyOrder::Request>);
}

// The account is chosen anew on each call, without a market, so a failed account listing or an
// ambiguous choice comes back as RET_ERROR.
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

// The kind string becomes part of the name announced to OpenD, as in futu-sdk-sec_trade-PID-N,
// while the category limits which accounts choose_account() considers.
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
