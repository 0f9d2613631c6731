// SPDX-License-Identifier: Apache-2.0
#include "trade_session.h"

#include <optional>
#include <stdexcept>
#include <variant>

#include "futu_opend/protocol.h"
#include "replies_from_broker.h"
#include "request_limits.h"
#include "requests.h"

namespace futu::detail {

namespace {

// Reads a list reply into `response`; the text why it cannot be used, or
// none.
template <class Response>
std::optional<std::string> read_list(const Answer& answer, Response& response) {
  // A request that failed is reported as such, before its body is looked at.
  if (!answer.failure.empty()) return answer.failure;
  try {
    if (const auto failure = read_response(answer.body, response)) return failure->text;
  } catch (const Refused& e) {
    // A refusal thrown while reading becomes a reason like the others, so catch_up can note it and
    // go on to the next list.
    return std::string(e.what());
  }
  return std::nullopt;
}

// Only 1 takes the singular: "1 account", but "0 accounts" and "2 accounts".
std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string TradeSession::list_and_register(Connection& connection) {
  auto list_request = account_list_request(accounts_->category);
  const Answer listed = connection.request(opend::kTrdGetAccList, list_request);
  std::vector<Account> list;
  std::string unknown;
  if (!listed.failure.empty()) {
    unknown = listed.failure;
  } else {
    auto accounts = accounts_reply(listed.body);
    if (auto* why = std::get_if<std::string>(&accounts)) {
      unknown = "the accounts of this trade context are unknown: " + *why;
    } else {
      list = std::move(std::get<std::vector<Account>>(accounts));
    }
  }
  {
    std::lock_guard lock(accounts_->mu);
    // A list already known is kept when listing it again fails.
    if (unknown.empty() || accounts_->list.empty()) {
      // A successful listing replaces the old one even when it is empty. The lock covers just this
      // store, not the requests before and after it.
      accounts_->list = list;
      accounts_->unknown = unknown;
    }
  }
  // Returned even when an older list was kept, so restore still fails on this connection.
  if (!unknown.empty()) return unknown;
  if (list.empty()) return "";
  // Both kinds are accepted before the registration is sent, so a push that follows it at once
  // finds its kind accepted.
  connection.accept_pushes(PushKind::ORDER);
  connection.accept_pushes(PushKind::DEAL);
  auto push_request = account_push_request(list);
  const Answer registered = connection.request(opend::kTrdSubAccPush, push_request);
  return registered.failure.empty() ? account_push_reply(registered.body) : registered.failure;
}

void TradeSession::unlocked(const Trd_UnlockTrade::Request& request) {
  std::lock_guard lock(unlock_mu_);
  // The latest accepted unlock replaces the one before; restore repeats only this one.
  unlock_ = request;
}

std::string TradeSession::restore(Connection& connection) {
  const std::string refusal = list_and_register(connection);
  if (!refusal.empty()) throw std::runtime_error("listing and registering the accounts: " + refusal);
  std::vector<Account> accounts;
  {
    // Copied under the lock so that the requests below run without holding it.
    std::lock_guard lock(accounts_->mu);
    accounts = accounts_->list;
  }
  std::string summary = "registered " + counted(accounts.size(), "account", "accounts");
  std::optional<Trd_UnlockTrade::Request> unlock;
  {
    std::lock_guard lock(unlock_mu_);
    // unlock_again works on this copy, so unlocked() can store a newer request meanwhile without
    // waiting for the broker.
    unlock = unlock_;
  }
  if (unlock) summary += "; " + unlock_again(connection, *unlock);
  // Catching up comes after registering: an order that changes once the lists are read then still
  // arrives as a push. A summary may read "registered 2 accounts; unlocked; caught up 1 order push
  // and 0 deal pushes".
  return summary + "; " + catch_up(connection, accounts);
}

std::string TradeSession::unlock_again(Connection& connection, Trd_UnlockTrade::Request& unlock) {
  // The broker counts this unlock like any other, so the window does too;
  // the receiving thread does not wait for room, as pushes wait for it.
  if (const auto full = admit_request_now(opend::kUnlockLimit)) {
    return "unlock not said again: " + *full;
  }
  const Answer answer = connection.request(opend::kTrdUnlockTrade, unlock);
  // A failed connection is folded into the same reply type as a broker's refusal, so both are told
  // the same way below.
  const MessageReply reply =
      answer.failure.empty() ? unlock_reply(answer.body) : MessageReply{RET_ERROR, answer.failure};
  return reply.ret == RET_OK ? "unlocked" : "unlock refused: " + reply.message;
}

std::string TradeSession::catch_up(Connection& connection, const std::vector<Account>& accounts) {
  std::vector<Trd_GetOrderList::S2C> orders;
  std::vector<Trd_GetOrderFillList::S2C> fills;
  std::string failed;
  // Keeps the first failure only; later ones are dropped, and the listing goes on for the
  // remaining accounts and markets.
  const auto note = [&](const std::string& what, const std::string& why) {
    if (failed.empty()) failed = "; not caught up: " + what + ": " + why;
  };
  for (const Account& account : accounts) {
    for (int32_t market : account.markets) {
      const TradeTarget target{account.env, {account.id, market}};
      auto order_request = order_list_request(target);
      Trd_GetOrderList::Response listed;
      if (auto why = read_list(connection.request(opend::kTrdGetOrderList, order_request), listed)) {
        note("Trd_GetOrderList", *why);
      } else {
        // Moved out, as `listed` ends with this pass of the loop.
        orders.push_back(std::move(*listed.mutable_s2c()));
      }
      // Simulated accounts have no fills to list.
      if (account.env != TrdEnv::REAL) continue;
      auto fill_request = fill_list_request(target);
      Trd_GetOrderFillList::Response filled;
      if (auto why =
              read_list(connection.request(opend::kTrdGetOrderFillList, fill_request), filled)) {
        note("Trd_GetOrderFillList", *why);
      } else {
        fills.push_back(std::move(*filled.mutable_s2c()));
      }
    }
  }
  size_t order_pushes = 0, deal_pushes = 0;
  // Asked once, after every account and market has been tried. Lists that did arrive are still
  // used when others failed.
  for (const CaughtUpPush& push : trades_.missed(orders, fills)) {
    ++(push.kind == PushKind::ORDER ? order_pushes : deal_pushes);
    connection.deliver_now(push.kind, push.body);
  }
  return "caught up " + counted(order_pushes, "order push", "order pushes") + " and " +
         counted(deal_pushes, "deal push", "deal pushes") + failed;
}

void TradeSession::delivered(PushKind kind, std::string_view body) {
  // Feeds the record that catch_up later compares the broker's lists with. There is no lock
  // because trades_ belongs to the receiving thread.
  trades_.delivered(kind, body);
}

}  // namespace futu::detail
