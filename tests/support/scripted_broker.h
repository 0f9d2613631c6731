// SPDX-License-Identifier: Apache-2.0
// ScriptedBroker: an in-process stand-in for the broker's gateway process
// (OpenD), for tests that drive the real SDK stack over loopback.
//
// It listens on 127.0.0.1 at an ephemeral port and speaks OpenD's protocol
// (docs/opend-protocol.md): 44-byte packets, InitConnect first, KeepAlive,
// the account list of each trade category and the registration for its
// pushes. A test
//   - scripts what the broker answers to each SDK operation: canned replies
//     queued per operation and used once each, in order, or a responder
//     that sees the decoded request; an operation without either gets
//     Reply::message("") (success, and whatever the reply must carry);
//   - reads back every request received as the SDK's operation with named
//     arguments, decoded from the broker's message (codes joined back into
//     "HK.00700", enumeration numbers as the SDK's member names), with its
//     context kind, its serial and, for trade requests, the account header;
//   - injects pushes to the connections of a context kind that registered
//     for them, at any time, or on the request's own connection just before
//     a reply.
//
// Tables in replies and pushes go into the broker's messages column by
// column, as docs/opend-protocol.md maps them; a column that no field
// carries, or a value the field cannot hold, is a ScriptError.
//
//   scripted::ScriptedBroker broker;
//   broker.reply("place_order",
//                scripted::Reply::ok(scripted::make_table({"order_id"}, {{"8851"}}))
//                    .preceded_by(scripted::Push::table(
//                        futu::PushKind::ORDER, order_push_table)));
//   broker.reply("unlock_trade", scripted::Reply::refuse("wrong password"));
//   futu::OpenSecTradeContext ctx(broker.connect_args());
//   ... ctx.place_order(...) ...
//   auto sent = broker.requests("place_order");
//   EXPECT_EQ(sent[0].arg("qty"), futu::Cell(300.0));
//   broker.push(scripted::QUOTE, scripted::Push::table(futu::PushKind::QUOTE, quote));
//
// The broker is as strict as OpenD where the SDK could go wrong: a request
// before InitConnect, a message missing a required field, a trade write
// without the connection's packetID, an account it does not hold, a serial
// that does not count up. Each such fault is answered as a refusal (or the
// connection closed, for bytes that are no packet) and kept in
// protocol_faults().
//
// Every wait is bounded (kWaitLimit unless given). All member functions are
// thread-safe; responders run on the broker's connection threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "futu/context.h"
#include "futu/enums.h"
#include "futu/handlers.h"
#include "futu/ret.h"
#include "futu/table.h"
#include "futu_opend/rsa_key.h"

namespace scripted {

// The context kinds, as the SDK's clientID "futu-sdk-KIND-PID-N" names them.
inline constexpr std::string_view QUOTE = "quote";
inline constexpr std::string_view SEC_TRADE = "sec_trade";
inline constexpr std::string_view FUTURE_TRADE = "future_trade";
inline constexpr std::string_view CRYPTO_TRADE = "crypto_trade";

inline constexpr std::chrono::milliseconds kWaitLimit{5000};

namespace detail {
class Server;
}

// A script the broker's protocol cannot say: a column no field carries, a
// value its field cannot hold, a table of several rows where the message
// has room for one. Thrown where the script is given (Push::table,
// ScriptedBroker::reply); a responder's reply that fails this way is
// answered with a refusal whose text begins "script error: ".
class ScriptError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A table with these columns and these rows, labelled 0, 1, ...; throws
// futu::TypeError for a row of the wrong width.
//   make_table({"code", "last_price"}, {{"HK.00700", 320.5}})
futu::Table make_table(std::vector<std::string> columns,
                       std::vector<std::vector<futu::Cell>> rows);

// One push as it goes on the wire: the Response message of the push's
// protocol (Qot_UpdateBasicQot, Qot_UpdateOrderBook, Trd_UpdateOrder,
// Trd_UpdateOrderFill), serialized.
struct Push {
  futu::PushKind kind;
  std::string payload;
  // An order or deal push goes to an account of this environment (the
  // table's `trd_env`); none: to the first account the connection
  // registered.
  std::optional<futu::TrdEnv> trd_env;

  // A quote push with one basicQotList entry per row (several rows make one
  // push that carries several securities), or an order or deal push of a
  // one-row table. Throws ScriptError as above, and for a deal push of a
  // simulated account, which OpenD never sends.
  static Push table(futu::PushKind kind, const futu::Table& table);
  // An order-book push.
  static Push order_book(const futu::OrderBookContent& book);
  // A well-formed push whose result says it failed.
  static Push failed(futu::PushKind kind, futu::RetCode ret, std::string_view text);
  // Any body bytes, malformed ones included, in a proper packet.
  static Push raw(futu::PushKind kind, std::string payload);
};

// The broker's protocol id for pushes of `kind`.
uint32_t push_proto_id(futu::PushKind kind);

// `push` as one whole packet (header and body), for tests that write many
// packets at once with send_bytes. An order or deal push keeps the
// placeholder account (id 0) that push() replaces.
std::string packet_of(const Push& push, uint32_t serial = 0);

// What the broker does about one request.
class Reply {
 public:
  // Success carrying `table`, column by column.
  static Reply ok(futu::Table table);
  // Success carrying `text` as retMsg and no table; what the reply cannot
  // go without (an account's funds) is zeros.
  static Reply message(std::string text);
  // (ret, the broker's text).
  static Reply refuse(std::string text, futu::RetCode ret = futu::RET_ERROR);
  // A history page: the bars of `table`, and the key of the next page or
  // none (the last page).
  static Reply page(futu::Table table, std::optional<std::string> next_page_key);
  // The reply body exactly as given (a Response of the request's protocol,
  // or any bytes), in a proper packet.
  static Reply raw(std::string body);
  // No answer at all: the request runs into its time limit.
  static Reply silence();
  // Closes the connection instead of answering.
  static Reply close_connection();

  // Sends `push` on the request's connection before the reply (or before
  // silence or closing). Several pushes go out in the order added.
  Reply& preceded_by(Push push) &;
  Reply preceded_by(Push push) &&;

 private:
  friend class detail::Server;
  enum class Action { ANSWER, RAW, SILENCE, CLOSE };

  Action action_ = Action::ANSWER;
  futu::RetCode ret_ = futu::RET_OK;
  std::string text_;
  std::optional<futu::Table> table_;
  std::optional<std::string> page_key_;
  std::string body_;  // RAW only
  std::vector<Push> before_;
};

// How the broker answers InitConnect.
class Handshake {
 public:
  // connID, a 16-byte connAESKey as OpenD always sends, and this
  // keepAliveInterval in seconds.
  static Handshake accept(int keep_alive_seconds = 10);
  // Accepts as accept() does, then answers no KeepAlive: a frozen OpenD
  // whose socket stays open.
  static Handshake accept_then_freeze(int keep_alive_seconds);
  static Handshake refuse(std::string text, futu::RetCode ret = futu::RET_ERROR);
  static Handshake silence();
  static Handshake close_connection();
  // As we take an OpenD that needs encryption to answer a plain client: the
  // reply encrypted, so that the body matches neither the SHA1 in its
  // header (that of the plain body) nor the message.
  static Handshake encrypted();
  // As OpenD with the RSA key `key` answers: InitConnect in RSA pieces both
  // ways, then every packet both ways in AES with the reply's connAESKey;
  // packetEncAlgo 0 is then no fault.
  static Handshake encrypt(std::shared_ptr<const opend::RsaKey> key, int keep_alive_seconds = 10);

 private:
  friend class detail::Server;
  enum class Action { ACCEPT, REFUSE, SILENCE, CLOSE, ENCRYPTED, ENCRYPT };

  Action action_ = Action::ACCEPT;
  std::shared_ptr<const opend::RsaKey> key_;  // ENCRYPT only
  int keep_alive_seconds_ = 10;
  bool frozen_ = false;
  futu::RetCode ret_ = futu::RET_ERROR;
  std::string text_;
};

// One trade account as Trd_GetAccList lists it.
struct Account {
  futu::TrdEnv env = futu::TrdEnv::REAL;
  uint64_t id = 0;
  // TrdMarket numbers: 1 HK, 2 US, 3 CN, 5 futures, 7 crypto, 10 to 13
  // simulated futures.
  std::vector<int32_t> markets;

  friend bool operator==(const Account&, const Account&) = default;
};

// The accounts the broker lists for the trade context kind `context`
// unless a test sets others: for securities a real account trading HK, US
// and CN and a simulated account for each of them; for futures a real
// futures account and a simulated one for the four simulated futures
// markets; for crypto a real and a simulated crypto account. Empty for a
// kind that is not a trade context.
std::vector<Account> default_accounts(std::string_view context);

// A request argument holds one cell, or a list of cells (a code list, a
// subscription-type list, the bar fields).
using ArgValue = std::variant<futu::Cell, std::vector<futu::Cell>>;

struct Argument {
  std::string name;
  ArgValue value;

  friend bool operator==(const Argument&, const Argument&) = default;
};
using Arguments = std::vector<Argument>;

// The account header of a trade request (Trd_Common.TrdHeader).
struct TradeHeader {
  int32_t trd_env = 0;
  uint64_t acc_id = 0;
  int32_t trd_market = 0;

  friend bool operator==(const TradeHeader&, const TradeHeader&) = default;
};

// Common.PacketID of a trade write.
struct PacketId {
  uint64_t conn_id = 0;
  uint32_t serial_no = 0;

  friend bool operator==(const PacketId&, const PacketId&) = default;
};

// One request as the broker received it, as the SDK's operation:
//   subscribe(code_list, subtype_list, subscribe_push)
//   get_cur_kline(code, num, ktype, autype)
//   get_capital_distribution(code)
//   request_history_kline(code, start, end, ktype, autype, fields,
//                         max_count, extended_time[, page_req_key])
//   unlock_trade(unlock, pwd_md5)
//   place_order(price, qty, code, trd_side, order_type, trd_env)
//   modify_order(op, order_id, qty, price, trd_env)
//   accinfo_query(trd_env), position_list_query(trd_env)
// Values are what the message carries: reals where it has a double, ids
// as decimal texts, an enumeration number as the SDK member's name (the
// bare number when the SDK has no member for it), a page key as a text
// holding its bytes, a field the message leaves out as none.
struct ReceivedRequest {
  std::string context;  // the connection's context kind
  std::string operation;
  Arguments args;  // in the order the SDK call names them
  uint32_t proto_id = 0;
  uint32_t serial = 0;
  uint64_t conn_id = 0;  // of the connection it came on
  std::optional<TradeHeader> header;
  std::optional<PacketId> packet_id;

  bool has(std::string_view name) const;
  // The named scalar argument; throws std::out_of_range when absent or a list.
  const futu::Cell& arg(std::string_view name) const;
  // The named list argument; throws std::out_of_range when absent or a scalar.
  const std::vector<futu::Cell>& list(std::string_view name) const;
  std::vector<std::string> arg_names() const;
  // "sec_trade place_order(price=0.01, qty=300.0, code='HK.00700', ...)";
  // an unlock's pwd_md5 shows as '***'.
  std::string to_string() const;
};
std::ostream& operator<<(std::ostream& os, const ReceivedRequest& request);

// What the broker knows of one connection.
struct ConnectionInfo {
  std::string context;    // from the clientID; empty before InitConnect
  std::string client_id;
  uint64_t conn_id = 0;   // 0 until InitConnect was accepted
  bool open = true;
  size_t keep_alives = 0;
  // trdCategory of each Trd_GetAccList, in order.
  std::vector<int32_t> account_lists;
  // The account ids of the last accepted Trd_SubAccPush.
  std::vector<uint64_t> push_accounts;
  // Whether an accepted Qot_Sub asked for pushes.
  bool quote_pushes = false;
};

class ScriptedBroker {
 public:
  using Responder = std::function<Reply(const ReceivedRequest&)>;

  // Listens at once. Throws std::system_error when it cannot.
  ScriptedBroker();
  // Closes every connection and joins every thread; requests still waiting
  // in the SDK then fail with a lost connection.
  ~ScriptedBroker();
  ScriptedBroker(const ScriptedBroker&) = delete;
  ScriptedBroker& operator=(const ScriptedBroker&) = delete;

  int port() const;
  // {"127.0.0.1", port()}.
  futu::ConnectArgs connect_args() const;

  // Queues `reply` for the next request of `operation` that finds no
  // earlier queued reply. Throws ScriptError when the reply cannot be said
  // in the operation's message, or for an operation the broker does not
  // know. Besides the SDK's operations, "get_acc_list" and "sub_acc_push"
  // can be scripted (a success there lists or registers the accounts as
  // usual); their requests show only in connections().
  void reply(std::string operation, Reply reply);
  // Answers requests of `operation` that find no queued reply. Runs on the
  // connection's thread; it may call push().
  void respond(std::string operation, Responder responder);

  // How InitConnect is answered on connections opened from now on
  // (Handshake::accept() until a test says otherwise).
  void handshake(Handshake handshake);
  // The accounts listed to the trade context kind `context` from now on.
  void set_accounts(std::string_view context, std::vector<Account> accounts);
  std::vector<Account> accounts(std::string_view context) const;

  // Every SDK request received so far, in arrival order; or only those of
  // `operation`. The connection's own steps (InitConnect, KeepAlive, the
  // account list, the push registration) are not among them.
  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests(std::string_view operation) const;
  // True once at least `n` requests (of `operation`) have arrived; false
  // when `limit` passes first.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit = kWaitLimit) const;
  bool wait_for_requests(std::string_view operation, size_t n,
                         std::chrono::milliseconds limit = kWaitLimit) const;

  // Every connection accepted so far, in accepting order.
  std::vector<ConnectionInfo> connections() const;
  // True once `condition` holds for the connections; false after `limit`.
  bool wait_for_connections(const std::function<bool(const std::vector<ConnectionInfo>&)>& condition,
                            std::chrono::milliseconds limit = kWaitLimit) const;
  // Open connections whose InitConnect named `context`.
  size_t connection_count(std::string_view context) const;
  // True once a connection of `context` is open; false after `limit`.
  bool wait_for_connection(std::string_view context,
                           std::chrono::milliseconds limit = kWaitLimit) const;
  // Closes every connection of `context` now.
  void drop_connections(std::string_view context);

  // What the SDK sent that OpenD would not take, one text each, in order.
  std::vector<std::string> protocol_faults() const;

  // Sends `push` to every open connection of `context` that registered for
  // pushes of its kind (quotes by Qot_Sub, trade pushes by Trd_SubAccPush
  // with an account of the push's environment), first waiting up to
  // `limit` for one to exist. Returns the number of connections reached.
  size_t push(std::string_view context, const Push& push,
              std::chrono::milliseconds limit = kWaitLimit);
  // Writes `bytes` as they are onto every open connection of `context`
  // that passed InitConnect (to test what the SDK does with a broken
  // stream, or with packets written in bulk). Returns the number reached.
  size_t send_bytes(std::string_view context, std::string_view bytes,
                    std::chrono::milliseconds limit = kWaitLimit);

 private:
  std::unique_ptr<detail::Server> server_;
};

}  // namespace scripted
