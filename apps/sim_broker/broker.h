// SPDX-License-Identifier: Apache-2.0
// The simulated OpenD behind its protocol: the sessions of its connections
// with their subscriptions and push registrations, every request it
// answers, the request limits, the process-wide trade unlock, and the
// pushes of each market step.
//
// Every public operation is thread-safe; one lock serialises what they
// decide, so the packets handed to a session's Outbox are in the order the
// broker decided them where that matters (a placement's reply before the
// order's pushes, a registration's reply before its first pushes, each
// order's pushes in the order of its changes). Requests arrive decoded
// (requests.h), and a reply that causes no pushes is built (a history
// page's bars) and encoded after the lock is let go: no client's decoding
// or encoding holds up another's requests or the market's pushes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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
#include "futu_opend/limits.h"
#include "history.h"
#include "market.h"
#include "messages.h"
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

// Where the packets for one connection go. post() is called with or
// without the broker's lock held and must not block: it sends or queues
// the bytes, and keeps nothing of `packets` itself (the broker reuses its
// buffer).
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
  // opens a session and posts the reply to `out`. `conn_aes_key` is the
  // session's key on an encrypted connection, which the reply carries;
  // empty on a plain one, whose reply offers none. No value, the refusal
  // posted, when the broker refuses it (a packetEncAlgo it does not serve
  // among the reasons).
  std::optional<SessionId> open_session(const std::string& peer, uint32_t serial,
                                        const InitConnect::Request& request,
                                        std::shared_ptr<Outbox> out,
                                        const std::string& conn_aes_key = {});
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
  struct PageKey {
    std::string key;
    uint32_t request;  // the fingerprint of the request it continues
    size_t offset;     // of the next page's first row
  };
  struct Session {
    SessionId id = 0;
    std::string peer;
    std::shared_ptr<Outbox> out;
    std::map<std::string, Subscription> subscriptions;  // by code as subscribed
    std::set<uint64_t> push_accounts;
    Backoff unlock_failures;
    // The packetID.serialNo of the last trade write: each must be larger.
    uint32_t last_trade_serial = 0;
    // History page keys given and not used yet, oldest first: each
    // continues its request once.
    std::deque<PageKey> page_keys;
  };
  // One request being answered.
  struct Call {
    Session& session;
    const Now& now;
    std::string body;                 // the reply's
    // Builds the body instead, after the lock is let go; it may read only
    // what it holds and the broker's constant parts.
    std::function<std::string()> build;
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
  // Throws Refusal unless the packet id names this connection and a
  // serial larger than the connection's last trade write's; records it.
  static void check_packet_id(Call& call, const Common::PacketID& id);
  // The offset a page key continues `request` from, the key used up;
  // throws Refusal for a key used already, never given, or given for
  // another request.
  static size_t take_page_key(Session& session, const std::string& key, uint32_t request);
  // Throws Refusal for the real environment while trading is locked.
  void require_unlock(futu::TrdEnv env, std::string_view what) const;
  // Throws Refusal, naming the limit, when `window` is full (and limits
  // are on).
  void count_against(opend::SlidingWindow& window, const opend::RequestLimit& limit,
                     const Now& now);
  // The window of `limit` for the account.
  static opend::SlidingWindow& account_window(std::map<AccountKey, opend::SlidingWindow>& windows,
                                              AccountKey key, const opend::RequestLimit& limit);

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
  std::mutex build_turn_;  // held while a Call's build runs, never with mu_
  std::map<SessionId, Session> sessions_;
  SessionId next_session_ = 1;
  uint64_t next_page_key_ = 1;
  bool unlocked_ = false;
  Backoff unlock_failures_;
  opend::SlidingWindow history_window_{opend::kHistoryFirstPageLimit};
  opend::SlidingWindow unlock_window_{opend::kUnlockLimit};
  std::map<AccountKey, opend::SlidingWindow> placement_windows_;
  std::map<AccountKey, opend::SlidingWindow> modify_windows_;
  // Reused for every push: they keep their allocations between pushes.
  Qot_UpdateBasicQot::Response quote_push_;
  Qot_UpdateOrderBook::Response book_push_;
};

}  // namespace sim_broker
