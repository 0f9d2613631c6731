// ScriptedBroker: an in-process stand-in for the broker's gateway process,
// for tests that drive the real SDK stack over loopback.
//
// It listens on 127.0.0.1 at an ephemeral port and speaks the SDK's wire
// format. A test
//   - scripts what the broker answers to each operation: canned replies
//     queued per operation and used once each, in order, or a responder
//     that sees the decoded request; an operation without either gets
//     Reply::message("") (RET_OK and no data);
//   - reads back every request received, with its context kind and its
//     named arguments in order;
//   - injects pushes to every connection of a context kind at any time, or
//     on the request's own connection just before a reply.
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
//   EXPECT_EQ(sent[0].arg("qty"), futu::Cell(300));
//   broker.push(scripted::QUOTE, scripted::Push::table(futu::PushKind::QUOTE, quote));
//
// Every wait is bounded (kWaitLimit unless given). All member functions are
// thread-safe; responders run on the broker's connection threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "futu/context.h"
#include "futu/handlers.h"
#include "futu/ret.h"
#include "futu/table.h"
#include "futu_wire/codec.h"
#include "futu_wire/transport.h"

namespace scripted {

// The context kinds as the SDK's contexts announce themselves.
inline constexpr std::string_view QUOTE = "quote";
inline constexpr std::string_view SEC_TRADE = "sec_trade";
inline constexpr std::string_view FUTURE_TRADE = "future_trade";
inline constexpr std::string_view CRYPTO_TRADE = "crypto_trade";

inline constexpr std::chrono::milliseconds kWaitLimit{5000};

// A table with these columns and these rows, labelled 0, 1, ...; throws
// futu::TypeError for a row of the wrong width.
//   make_table({"code", "last_price"}, {{"HK.00700", 320.5}})
futu::Table make_table(std::vector<std::string> columns,
                       std::vector<std::vector<futu::Cell>> rows);

// One push as it goes on the wire.
struct Push {
  futu::PushKind kind;
  std::string payload;

  // A quote, order or deal push carrying `table`.
  static Push table(futu::PushKind kind, const futu::Table& table);
  // An order-book push.
  static Push order_book(const futu::OrderBookContent& book);
  // A well-formed push whose result code says it failed.
  static Push failed(futu::PushKind kind, futu::RetCode ret, std::string_view text);
  // Any payload bytes, malformed ones included, in a proper frame.
  static Push raw(futu::PushKind kind, std::string payload);
};

// What the broker does about one request.
class Reply {
 public:
  // (RET_OK, table).
  static Reply ok(futu::Table table);
  // (RET_OK, text): subscriptions, unlocks.
  static Reply message(std::string text);
  // (ret, the broker's text).
  static Reply refuse(std::string text, futu::RetCode ret = futu::RET_ERROR);
  // A history page: (RET_OK, table, key of the next page or none).
  static Reply page(futu::Table table, std::optional<std::string> next_page_key);
  // No answer at all: the request runs into its time limit.
  static Reply silence();
  // Closes the connection instead of answering.
  static Reply close_connection();

  // Sends `push` on the request's connection before the reply (or before
  // silence or closing). Several pushes go out in the order added.
  Reply& preceded_by(Push push) &;
  Reply preceded_by(Push push) &&;

 private:
  friend class ScriptedBroker;
  enum class Action { ANSWER, SILENCE, CLOSE };

  Action action_ = Action::ANSWER;
  futu_wire::Reply answer_;
  std::vector<Push> before_;
};

// One request as the broker received it.
struct ReceivedRequest {
  std::string context;  // the connection's context kind
  std::string operation;
  futu_wire::Arguments args;  // in the order sent

  bool has(std::string_view name) const;
  // The named scalar argument; throws std::out_of_range when absent or a list.
  const futu::Cell& arg(std::string_view name) const;
  // The named list argument; throws std::out_of_range when absent or a scalar.
  const std::vector<futu::Cell>& list(std::string_view name) const;
  std::vector<std::string> arg_names() const;
  // "sec_trade place_order(price=0.01, qty=300, code=HK.00700, ...)".
  std::string to_string() const;
};
std::ostream& operator<<(std::ostream& os, const ReceivedRequest& request);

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

  int port() const { return port_; }
  // {"127.0.0.1", port()}.
  futu::ConnectArgs connect_args() const;

  // Queues `reply` for the next request of `operation` that finds no
  // earlier queued reply.
  void reply(std::string operation, Reply reply);
  // Answers requests of `operation` that find no queued reply. Runs on the
  // connection's thread; it may call push().
  void respond(std::string operation, Responder responder);

  // Every request received so far, in arrival order; or only those of
  // `operation`.
  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests(std::string_view operation) const;
  // True once at least `n` requests (of `operation`) have arrived; false
  // when `limit` passes first.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit = kWaitLimit) const;
  bool wait_for_requests(std::string_view operation, size_t n,
                         std::chrono::milliseconds limit = kWaitLimit) const;

  // Open connections that announced `context`.
  size_t connection_count(std::string_view context) const;
  // True once a connection of `context` is open; false after `limit`.
  bool wait_for_connection(std::string_view context,
                           std::chrono::milliseconds limit = kWaitLimit) const;
  // Closes every connection of `context` now.
  void drop_connections(std::string_view context);

  // Sends `push` to every open connection of `context`, first waiting up to
  // `limit` for one to exist. Returns the number of connections reached.
  size_t push(std::string_view context, const Push& push,
              std::chrono::milliseconds limit = kWaitLimit);
  // Writes `bytes` unframed onto every open connection of `context` (to
  // test what the SDK does with a broken stream). Returns the number
  // reached.
  size_t send_bytes(std::string_view context, std::string_view bytes,
                    std::chrono::milliseconds limit = kWaitLimit);

 private:
  struct Session;

  void accept_loop();
  void serve(const std::shared_ptr<Session>& session);
  // Records the request and works out what to do about it.
  Reply answer(const ReceivedRequest& request);
  std::vector<std::shared_ptr<Session>> open_sessions(std::string_view context,
                                                      std::chrono::milliseconds limit);

  futu_wire::Fd listener_;
  int port_ = 0;
  // Poked once at destruction and never drained, so every waiting thread
  // sees it.
  futu_wire::WakePipe stop_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<ReceivedRequest> received_;
  std::map<std::string, std::deque<Reply>, std::less<>> queued_;
  std::map<std::string, Responder, std::less<>> responders_;

  std::thread acceptor_;
};

}  // namespace scripted
