// The simulated OpenD behind its protocol: the sessions of its connections
// with their subscriptions and push registrations, every request it
// answers, the request limits, the process-wide trade unlock, and the
// pushes of each market step.
//
// Every public operation is thread-safe; one lock serialises them, so the
// packets handed to a session's Outbox are in the order the broker decided
// them (a placement's reply before the order's pushes, each order's pushes
// in the order of its changes). Requests arrive decoded (requests.h): no
// client's decoding runs under the lock.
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

#include "Qot_UpdateBasicQot.pb.h"
#include "Qot_UpdateOrderBook.pb.h"
#include "accounts.h"
#include "backoff.h"
#include "futu/enums.h"
#include "history.h"
#include "market.h"
#include "messages.h"
#include "rate_limiter.h"
#include "requests.h"
#include "trading.h"
#include "universe.h"

namespace sim_broker {

// The clocks a step or a request reads.
struct Now {
  int64_t local_micros = 0;                    // local wall clock, civil
  std::chrono::steady_clock::time_point mono;  // for the request limits and the unlock waits
  int64_t utc_seconds = 0;                     // what KeepAlive and the global state report

  static Now read();
};

// Where the packets for one connection go. post() is called with the
// broker's lock held and must not block: it sends or queues the bytes, and
// keeps nothing of `packets` itself (the broker reuses its buffer).
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void post(std::string_view packets) = 0;
};

struct BrokerOptions {
  uint64_t seed = 1;
  bool rate_limits = true;
  // Adds our latency stamp (field 1001, the steady clock's nanoseconds at
  // the write) to every BasicQot pushed. It is written into the push made
  // for every connection just before the push is posted, with the packet's
  // SHA1 made again: a few hundred nanoseconds a quote, whatever the rate.
  bool stamp = false;
  // Posts each push on its own as soon as it is made instead of one batch
  // per connection per market step.
  bool write_each_push = false;
  // No value: no password is configured and every unlock is refused.
  std::optional<std::string> unlock_password;
};

// One line per event; never shows a password or its digest.
using EventLog = std::function<void(const std::string& line)>;

// A session's id is the connID its InitConnect reply carries.
using SessionId = uint64_t;

class Broker {
 public:
  static constexpr int32_t kKeepAliveSeconds = 10;
  static constexpr uint64_t kLoginUserId = 10000001;

  Broker(std::vector<Instrument> instruments, BrokerOptions options, EventLog log, Now start);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Answers a connection's first packet, its InitConnect (serial `serial`):
  // opens a session and posts the reply to `out`. No value, the refusal
  // posted, when the broker refuses it.
  std::optional<SessionId> open_session(const std::string& peer, uint32_t serial,
                                        const InitConnect::Request& request,
                                        std::shared_ptr<Outbox> out);
  // Drops the session's subscriptions and push registrations; the orders of
  // its accounts stay, and so does the process's unlock.
  void close_session(SessionId id);

  // Locks trading again, as a restarted OpenD has it.
  void forget_unlock();

  // Answers one request of an open session (its decoding refused
  // included): posts the reply (serial `serial`, the request's protocol)
  // and then the pushes the request caused.
  void handle(SessionId id, uint32_t serial, const DecodedRequest& request, const Now& now);

  // Moves the market by `dt_seconds`, matches open orders and posts the
  // quote and order-book pushes registered and the order and fill pushes
  // of every change.
  void step(double dt_seconds, const Now& now);

 private:
  struct Subscription {
    Listing listing;
    std::set<futu::SubType> types;
    std::set<futu::SubType> pushed;  // registered for pushes; a subset of types
  };
  struct Session {
    SessionId id = 0;
    std::string peer;
    std::shared_ptr<Outbox> out;
    std::map<std::string, Subscription> subscriptions;  // by code as subscribed
    std::set<uint64_t> push_accounts;
    Backoff unlock_failures;
  };
  // One request being answered.
  struct Call {
    Session& session;
    const Now& now;
    std::string body;                 // the reply's
    std::vector<OrderEvent> events;   // order changes, pushed after the reply
    std::vector<std::pair<std::string, futu::SubType>> first_pushes;  // likewise
  };

  void answer(Call& call, const InitConnect::Request& r);
  void answer(Call& call, const GetGlobalState::Request& r);
  void answer(Call& call, const KeepAlive::Request& r);
  void answer(Call& call, const Qot_Sub::Request& r);
  void answer(Call& call, const Qot_GetKL::Request& r);
  void answer(Call& call, const Qot_GetCapitalDistribution::Request& r);
  void answer(Call& call, const Qot_RequestHistoryKL::Request& r);
  void answer(Call& call, const Trd_GetAccList::Request& r);
  void answer(Call& call, const Trd_SubAccPush::Request& r);
  void answer(Call& call, const Trd_UnlockTrade::Request& r);
  void answer(Call& call, const Trd_PlaceOrder::Request& r);
  void answer(Call& call, const Trd_ModifyOrder::Request& r);
  void answer(Call& call, const Trd_GetFunds::Request& r);
  void answer(Call& call, const Trd_GetPositionList::Request& r);
  void answer(Call& call, const Trd_GetOrderList::Request& r);
  void answer(Call& call, const Trd_GetOrderFillList::Request& r);

  // The listing of a quote message's security; throws Refusal for one the
  // broker does not list.
  Listing listing_of(const Qot_Common::Security& security) const;
  // The account a trade header names, checked against its environment and
  // market rights; throws Refusal.
  const AccountEntry& account_of(const Trd_Common::TrdHeader& header) const;
  // Throws Refusal unless the packet id names this connection.
  static void check_packet_id(const Call& call, const Common::PacketID& id);
  // Throws Refusal for the real environment while trading is locked.
  void require_unlock(futu::TrdEnv env, std::string_view what) const;
  // Throws Refusal when `limiter` says no (and limits are on).
  void count_against(RateLimiter& limiter, const Now& now, const std::string& what);
  RateLimiter& account_limiter(std::map<AccountKey, RateLimiter>& limiters, AccountKey key,
                               size_t limit);

  // Posts each event's order push, and its fill push in the real
  // environment, to every session registered for the order's account.
  void route(const std::vector<OrderEvent>& events);
  void publish_market_data(const Now& now);
  // A whole push packet of the code's current quote or book.
  std::string quote_packet(const std::string& code, const InstrumentMarket& m,
                           const StepTimes& times);
  std::string book_packet(const std::string& code, const InstrumentMarket& m,
                          const StepTimes& times);
  void log_line(const std::string& line) const;

  const Universe universe_;
  const BrokerOptions options_;
  const std::string password_md5_;
  const EventLog log_;
  Market market_;
  History history_;
  Trading trading_;

  mutable std::mutex mu_;
  std::map<SessionId, Session> sessions_;
  SessionId next_session_ = 1;
  bool unlocked_ = false;
  Backoff unlock_failures_;
  RateLimiter history_limiter_;
  std::map<AccountKey, RateLimiter> placement_limiters_;
  std::map<AccountKey, RateLimiter> cancel_limiters_;
  // Reused for every push: they keep their allocations between pushes.
  Qot_UpdateBasicQot::Response quote_push_;
  Qot_UpdateOrderBook::Response book_push_;
};

}  // namespace sim_broker
