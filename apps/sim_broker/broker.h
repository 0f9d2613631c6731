// The simulated broker behind the SDK's wire format: connection sessions
// with their subscriptions and unlock state, every request of the quote and
// trade contexts, the request limits, and the pushes of each market step.
//
// Every public operation is thread-safe; one lock serialises them, so the
// frames handed to a session's Outbox are in the order the broker decided
// them (a placement's answer before the order's pushes, each order's pushes
// in the order of its changes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "futu/enums.h"
#include "futu/table.h"
#include "futu_wire/codec.h"
#include "history.h"
#include "market.h"
#include "rate_limiter.h"
#include "request_args.h"
#include "trading.h"
#include "universe.h"

namespace sim_broker {

// The two clocks a step or a request reads.
struct Now {
  int64_t local_micros = 0;                     // local wall clock, civil
  std::chrono::steady_clock::time_point mono;  // for the request limits

  static Now read();
};

// Where the frames for one connection go. post() is called with the
// broker's lock held and must not block: it queues the bytes.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void post(std::string frames) = 0;
};

struct BrokerOptions {
  uint64_t seed = 1;
  bool rate_limits = true;
  // Adds the column sim_send_ns (steady-clock nanoseconds when the push was
  // written) to every quote push, and posts each stamped push at once.
  bool stamp = false;
  // No value: no password is configured and every unlock is refused.
  std::optional<std::string> unlock_password;
};

// One line per event; never shows a password.
using EventLog = std::function<void(const std::string& line)>;

using SessionId = uint64_t;

class Broker {
 public:
  Broker(std::vector<Instrument> instruments, BrokerOptions options, EventLog log, Now start);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // A session for a connection whose HELLO named `context_kind` ("quote",
  // "sec_trade", "future_trade", "crypto_trade"); no value for another kind.
  std::optional<SessionId> open_session(std::string_view context_kind, const std::string& peer,
                                        std::shared_ptr<Outbox> out);
  // Drops the session's subscriptions and unlock; its open orders stay in
  // their account, and their pushes go nowhere.
  void close_session(SessionId id);

  // Answers one REQUEST frame's payload: posts the REPLY (echoing `seq`)
  // and then the pushes the request caused.
  void handle(SessionId id, uint32_t seq, std::string_view payload, Now now);

  // Moves the market by `dt_seconds`, matches open orders and posts the
  // quote and order-book pushes of subscribed codes and the order and deal
  // pushes of every change.
  void step(double dt_seconds, Now now);

 private:
  enum class ContextKind { QUOTE, SEC_TRADE, FUTURE_TRADE, CRYPTO_TRADE };
  struct Subscription {
    Listing listing;
    bool quote = false;
    bool order_book = false;
    std::set<futu::KLType> bars;
  };
  struct Session {
    SessionId id = 0;
    ContextKind kind = ContextKind::QUOTE;
    std::string peer;
    std::shared_ptr<Outbox> out;
    bool unlocked = false;
    bool push = true;
    std::map<std::string, Subscription> subscriptions;
    uint32_t push_seq = 0;
  };
  // One request being answered; handlers add the order changes it caused.
  struct Call {
    Session& session;
    const RequestArgs& args;
    const Now& now;
    std::vector<OrderEvent> events;
  };
  using Handler = futu_wire::Reply (Broker::*)(Call&);

  Handler handler_for(ContextKind kind, std::string_view operation) const;
  futu_wire::Reply answer(Session& session, std::string_view payload, const Now& now,
                          std::vector<OrderEvent>& events);

  futu_wire::Reply subscribe(Call& call);
  futu_wire::Reply get_cur_kline(Call& call);
  futu_wire::Reply get_capital_distribution(Call& call);
  futu_wire::Reply request_history_kline(Call& call);
  futu_wire::Reply unlock_trade(Call& call);
  futu_wire::Reply place_order(Call& call);
  futu_wire::Reply modify_order(Call& call);
  futu_wire::Reply accinfo_query(Call& call);
  futu_wire::Reply position_list_query(Call& call);

  // The session's account in `env`; throws Refusal when there is none.
  AccountKey account_of(const Session& s, futu::TrdEnv env) const;
  // Throws Refusal for the real environment before a successful unlock.
  void require_unlock(const Session& s, futu::TrdEnv env, std::string_view what) const;
  // Throws Refusal when `limiter` says no (and limits are on).
  void count_against(RateLimiter& limiter, const Now& now, const std::string& what);
  RateLimiter& account_limiter(std::map<AccountKey, RateLimiter>& limiters, AccountKey key,
                               size_t limit);

  // Posts each event's order push, and its deal push in the real
  // environment, to the order's owner.
  void route(const std::vector<OrderEvent>& events);
  void publish_market_data(const Now& now);
  void post_push(Session& s, futu::PushKind kind, std::string_view payload, std::string* batch);
  void log_line(const std::string& line) const;

  const Universe universe_;
  const BrokerOptions options_;
  const EventLog log_;
  Market market_;
  History history_;
  Trading trading_;

  mutable std::mutex mu_;
  std::map<SessionId, Session> sessions_;
  std::map<std::string, futu::Table> quote_rows_;  // by code, refilled per push
  SessionId next_session_ = 1;
  RateLimiter history_limiter_;
  std::map<AccountKey, RateLimiter> placement_limiters_;
  std::map<AccountKey, RateLimiter> cancel_limiters_;
};

}  // namespace sim_broker
