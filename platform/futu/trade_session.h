// SPDX-License-Identifier: Apache-2.0
// A trade context's session as a new connection restores it: its accounts
// listed again and registered for their pushes, the unlock said again when
// one had succeeded (counted against the unlock limit, never waited for),
// then the order and deal pushes it missed delivered (catch_up.h).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Trd_UnlockTrade.pb.h"
#include "accounts.h"
#include "catch_up.h"
#include "connection.h"
#include "order_places.h"

namespace futu::detail {

// What a trade context knows of its accounts. Written at the start and
// when a new connection lists them again, read by every request: each
// under `mu`.
struct TradeAccounts {
  TradeCategory category;
  NamedAccounts named;
  mutable std::mutex mu;
  std::vector<Account> list;
  // Why there is no list: the broker's refusal, or the connection's failure.
  std::string unknown;
  // Where each order was placed; shared with the receiving thread, which
  // learns from pushes.
  std::shared_ptr<OrderPlaces> places = std::make_shared<OrderPlaces>();
};

class TradeSession : public Restorer {
 public:
  explicit TradeSession(std::shared_ptr<TradeAccounts> accounts) : accounts_(std::move(accounts)) {}

  // Lists the accounts (Trd_GetAccList) and registers for their pushes
  // (Trd_SubAccPush), keeping the list or why there is none. Returns the
  // registration's failure, empty when it succeeded or there was no
  // account to register. Receiving thread (restore) or the opening thread.
  std::string list_and_register(Connection& connection);

  // Any thread: an unlock the broker accepted. Its request, with the
  // password's MD5 and nothing else of it, is kept in memory to unlock
  // again on a new connection; it is never printed.
  void unlocked(const Trd_UnlockTrade::Request& request);

  // Receiving thread. Throws std::runtime_error when the accounts cannot be
  // listed or registered; an unlock or a catch-up that fails, or an unlock
  // the unlock limit has no room for now (it is not sent), is only told in
  // what it returns.
  std::string restore(Connection& connection) override;
  void delivered(PushKind kind, std::string_view body) override;

 private:
  // Says `unlock` again, if the unlock limit's window has room now; what
  // came of it, in a few words.
  std::string unlock_again(Connection& connection, Trd_UnlockTrade::Request& unlock);
  // Lists today's orders and fills of `accounts` and hands over what was
  // missed; what it did, in a few words.
  std::string catch_up(Connection& connection, const std::vector<Account>& accounts);

  const std::shared_ptr<TradeAccounts> accounts_;
  std::mutex unlock_mu_;
  std::optional<Trd_UnlockTrade::Request> unlock_;
  DeliveredTrades trades_;  // receiving thread's
};

}  // namespace futu::detail
