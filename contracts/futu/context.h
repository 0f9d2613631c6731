// SPDX-License-Identifier: Apache-2.0
// The SDK's connection contexts. Each context is one connection to the
// broker's gateway process (OpenD) at host:port, with a receiving thread of
// its own that hands every push to the registered handler of its kind
// (futu/handlers.h says what a handler may do).
//
// Requests are synchronous: each waits for its reply, at most
// request_timeout(); a broker that does not answer in time, a refused,
// failed or lost connection, a closed context, or an argument the broker
// cannot be sent gives a result code other than RET_OK and a text saying
// so, never an exception and never a hang. A placement, modification,
// unlock or history first page that the broker's documented request limits
// would refuse waits for room within that time limit first, or fails
// naming the limit (FUTU_SDK_REQUEST_LIMITS=off turns this off). All
// operations are thread-safe.
//
// A context that loses its connection after it was opened reconnects by
// itself, from its receiving thread: it waits 0.5 s, doubling up to 30 s
// (with jitter) between attempts, forever until close(), and on each new
// connection sets up again what was set up before any push flows again
// (a quote context its subscriptions; a trade context its account list,
// the registration for its pushes and, when an unlock had succeeded, the
// unlock), then a trade context delivers, as ordinary order and deal
// pushes in time order, what changed while it was away. Requests during
// the outage fail at once with "connection to host:port lost: <why>;
// reconnecting". The setting FUTU_SDK_RECONNECT=0 turns this off: a lost
// connection then stays lost. A context whose first connection failed does
// not retry. docs/opend-protocol.md ("Sessions that survive OpenD") has
// the rules.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "futu/cell.h"
#include "futu/enums.h"
#include "futu/handlers.h"
#include "futu/replies.h"

namespace futu {

// The only arguments a context is opened with.
struct ConnectArgs {
  std::string host = "127.0.0.1";
  int port = 11111;
};

// How long a request waits for its reply; default 10 seconds. Applies to
// requests started after the call.
void set_request_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds request_timeout();

// What a context can tell of its connection (connection_state()).
struct ConnectionState {
  enum class Link {
    CONNECTED,     // requests and pushes flow
    RECONNECTING,  // lost, and trying again; requests fail at once
    LOST,          // lost for good: the first connection failed, or
                   // FUTU_SDK_RECONNECT=0
    CLOSED,        // close() was called
  };
  Link link = Link::CONNECTED;
  // When the link entered this state.
  std::chrono::system_clock::time_point since;
  // When the last byte came from OpenD; none when none ever came.
  std::optional<std::chrono::system_clock::time_point> last_received;
  // Why it is not connected; empty when it is.
  std::string reason;
};

// "CONNECTED", "RECONNECTING", "LOST", "CLOSED".
const char* link_name(ConnectionState::Link link);

namespace detail {
class Connection;
struct TradeAccounts;
class QuoteSubscriptions;
class TradeSession;
}

class OpenContextBase {
 public:
  virtual ~OpenContextBase();
  OpenContextBase(const OpenContextBase&) = delete;
  OpenContextBase& operator=(const OpenContextBase&) = delete;

  // Registers `handler` for its push kind, replacing an earlier one of that
  // kind. Pushes reach handlers only after start().
  RetCode set_handler(std::shared_ptr<PushHandler> handler);

  // Starts delivering pushes to the handlers (pushes that arrived before are
  // delivered first, in order).
  RetCode start();

  // Closes the connection and joins the receiving thread; afterwards every
  // request fails with "context closed". Idempotent; returns promptly, in
  // the middle of a reconnection too. Must not be called from a handler.
  void close();

  // The connection's state now. Any thread, a handler's included; takes
  // no time worth counting.
  ConnectionState connection_state() const;

  const ConnectArgs& connect_args() const { return args_; }

 protected:
  // Connects and says InitConnect within request_timeout(); `kind` tells
  // the broker which context this is ("quote", "sec_trade",
  // "future_trade", "crypto_trade"). A failure is not thrown: every
  // request then answers RET_ERROR and a text naming host:port ("not
  // connected to host:port: <reason>", "OpenD at host:port refused
  // InitConnect: <reason>", ...).
  OpenContextBase(ConnectArgs args, const char* kind);
  detail::Connection& connection() const { return *conn_; }

  // What sees every push before the handler registered later for its kind
  // does, on the receiving thread; it must not throw. Set in the derived
  // constructor, before any handler is.
  using PushObserver = std::function<void(PushKind kind, std::string_view rsp_str)>;
  void observe_pushes(PushObserver observer) { observer_ = std::move(observer); }

 private:
  ConnectArgs args_;
  std::unique_ptr<detail::Connection> conn_;
  PushObserver observer_;
};

struct SubscribeOptions {
  bool subscribe_push = true;
};

struct HistoryKlineArgs {
  std::string code;
  std::string start;
  std::string end;
  KLType ktype = KLType::K_DAY;
  AuType autype = AuType::QFQ;
  std::vector<KL_FIELD> fields = {KL_FIELD::ALL};
  int max_count = 1000;
  bool extended_time = false;
  std::optional<std::string> page_req_key = std::nullopt;
};

// One row of a history page in the bar columns only: the cells
// request_history_kline's table holds in time_key, open, close, high, low
// and volume (in the table's order).
struct HistoryBar {
  Cell time_key;
  Cell open;
  Cell close;
  Cell high;
  Cell low;
  Cell volume;
};

// (code, error text on failure, next page key or none); the page's rows go
// to a buffer of the caller's.
struct HistoryBarsReply {
  RetCode ret = RET_ERROR;
  std::string error;
  std::optional<std::string> page_req_key;
};

class OpenQuoteContext : public OpenContextBase {
 public:
  explicit OpenQuoteContext(ConnectArgs args);
  ~OpenQuoteContext() override;

  MessageReply subscribe(const std::vector<std::string>& code_list,
                         const std::vector<SubType>& subtype_list,
                         SubscribeOptions options = {});
  TableReply get_cur_kline(const std::string& code, int num, SubType ktype,
                           AuType autype = AuType::QFQ);
  TableReply get_capital_distribution(const std::string& code);
  HistoryReply request_history_kline(const HistoryKlineArgs& args);
  // The page request_history_kline gives, with the same result code, error
  // text and page key, but its rows as HistoryBar in `bars` (emptied first;
  // its memory is kept for the next page) and no table: for a caller that
  // reads only the bar columns, page after page. `bars` is empty on
  // failure.
  HistoryBarsReply request_history_bars(const HistoryKlineArgs& args,
                                        std::vector<HistoryBar>& bars);

 private:
  // What subscribe() set up, for a new connection.
  std::shared_ptr<detail::QuoteSubscriptions> subscriptions_;
};

struct PlaceOrderArgs {
  double price = 0.0;
  Cell qty;  // a whole number, or a real for fractional markets
  std::string code;
  TrdSide trd_side = TrdSide::NONE;
  OrderType order_type = OrderType::NORMAL;
  TrdEnv trd_env = TrdEnv::REAL;
};

struct TrdEnvArgs {
  TrdEnv trd_env = TrdEnv::REAL;
};

// A trade context asks for its accounts when it is opened and registers for
// the pushes of all of them. Each request after that goes to the first
// account of its trade environment that may trade the code's market, or
// the account the setting FUTU_SDK_ACC_ID_REAL / FUTU_SDK_ACC_ID_SIMULATE
// names for the environment; without one it answers RET_ERROR and "no
// REAL account of this trade context for market HK" or the like. A request
// about an existing order (modify_order, a cancellation) goes instead to
// the account and market that hold the order, as the placement's reply or
// the order's pushes and fills (with a handler of their kind registered)
// named them, when they were of the request's environment; an order the
// context has not heard of follows the rule above, as a request without a
// code: the first account of the environment and its first market.
class OpenTradeContextBase : public OpenContextBase {
 public:
  ~OpenTradeContextBase() override;

  // The password goes to the broker as its MD5 only, and is not kept; the
  // MD5 of an unlock that succeeded is kept in memory, never shown, to
  // unlock again on a new connection.
  MessageReply unlock_trade(const std::string& password);
  TableReply place_order(const PlaceOrderArgs& args);
  // `qty` and `price` reach the broker as given (a cancellation sends the
  // integers 0 and 0).
  TableReply modify_order(ModifyOrderOp op, const std::string& order_id,
                          const Cell& qty, const Cell& price,
                          TrdEnvArgs options = {});
  TableReply accinfo_query(TrdEnvArgs options = {});
  TableReply position_list_query(TrdEnvArgs options = {});

 protected:
  // `category` is the broker's trade category of the context (1
  // securities, 2 futures, 3 crypto).
  OpenTradeContextBase(ConnectArgs args, const char* kind, int category);

 private:
  std::shared_ptr<detail::TradeAccounts> accounts_;
  // What is set up again, and caught up, on a new connection.
  std::shared_ptr<detail::TradeSession> session_;
};

class OpenSecTradeContext : public OpenTradeContextBase {
 public:
  explicit OpenSecTradeContext(ConnectArgs args);
};

class OpenFutureTradeContext : public OpenTradeContextBase {
 public:
  explicit OpenFutureTradeContext(ConnectArgs args);
};

class OpenCryptoTradeContext : public OpenTradeContextBase {
 public:
  explicit OpenCryptoTradeContext(ConnectArgs args);
};

}  // namespace futu
