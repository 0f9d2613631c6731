// SPDX-License-Identifier: Apache-2.0
#include "request_table.h"

#include <thread>
#include <utility>

#include "invariant.h"

namespace futu::detail {

namespace {

std::string timed_out(std::chrono::milliseconds limit) {
  return "request timed out after " + std::to_string(limit.count()) + " ms";
}

}  // namespace

// Call this before the request is sent: reply() drops a serial it does not find, so a fast answer
// would be lost. A failure recorded already is not checked here; settle_locked() gives it to the
// new request.
void RequestTable::add(uint32_t serial, uint32_t proto_id, const opend::WakePipe* waker) {
  std::lock_guard lock(mu_);
  const bool added = waiting_.emplace(serial, Slot{proto_id, waker, false, {}, {}}).second;
  check_invariant(added, "two waiting requests with one serial number");
}

void RequestTable::reply(uint32_t serial, uint32_t proto_id, std::string_view body) {
  const opend::WakePipe* waker;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(serial);
    // Not awaited (KeepAlive, a request that gave up), or not the protocol
    // asked: dropped.
    if (it == waiting_.end() || it->second.proto_id != proto_id || it->second.settled()) return;
    it->second.body.assign(body);
    it->second.arrived = true;
    // Copied out under the lock, since the waiting thread may erase the entry as soon as the lock
    // is released.
    waker = it->second.waker;
  }
  // All waiters share one condition variable, so all are woken and each tests its own serial.
  replied_.notify_all();
  if (waker) waker->wake();
}

bool RequestTable::fail(std::string text) {
  {
    std::lock_guard lock(mu_);
    // The first failure wins, so later consequences of the same breakdown do not hide its cause.
    // An empty failure_ means none, hence `text` must not be empty.
    if (!failure_.empty()) return false;
    failure_ = std::move(text);
    // Pairs with the acquire load in failed(), which reads this flag without the lock.
    failed_.store(true, std::memory_order_release);
    fail_waiting_locked();
  }
  replied_.notify_all();
  return true;
}

void RequestTable::close(std::string text) {
  {
    std::lock_guard lock(mu_);
    // Unlike fail(), overwrites a failure already recorded. Requests that an earlier failure
    // answered keep that text, because fail_waiting_locked() skips settled slots.
    failure_ = std::move(text);
    failed_.store(true, std::memory_order_release);
    closed_ = true;
    fail_waiting_locked();
  }
  replied_.notify_all();
}

bool RequestTable::reopen() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  failure_.clear();
  failed_.store(false, std::memory_order_release);
  return true;
}

void RequestTable::fail_waiting_locked() {
  for (auto& [serial, slot] : waiting_) {
    if (slot.settled()) continue;
    // Copied, not moved: failure_ must still answer requests added later, and the slot's own copy
    // outlives the clear() in reopen().
    slot.failure = failure_;
    if (slot.waker) slot.waker->wake();
  }
}

std::string RequestTable::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

std::optional<Answer> RequestTable::settle(uint32_t serial, Clock::time_point deadline,
                                           std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  return settle_locked(serial, deadline, limit);
}

// Needs mu_ held. The order of the cases matters: a reply that arrived is delivered even if the
// link failed or the deadline passed since; next comes the failure that hit this request, then one
// recorded before it was added, and the timeout last.
std::optional<Answer> RequestTable::settle_locked(uint32_t serial, Clock::time_point deadline,
                                                  std::chrono::milliseconds limit) {
  auto it = waiting_.find(serial);
  check_invariant(it != waiting_.end(), "an answer asked for a request that is not waiting");
  std::optional<Answer> answer;
  if (it->second.arrived) {
    answer = Answer{"", std::move(it->second.body)};
  } else if (!it->second.failure.empty()) {
    answer = Answer{std::move(it->second.failure), ""};
  } else if (!failure_.empty()) {
    answer = Answer{failure_, ""};
  } else if (Clock::now() >= deadline) {
    answer = Answer{timed_out(limit), ""};
  }
  // An answer ends the entry, so a reply that comes after a timeout finds no serial and is
  // dropped, and asking again for this serial breaks the invariant above.
  if (answer) waiting_.erase(it);
  return answer;
}

Answer RequestTable::wait(uint32_t serial, Clock::time_point deadline,
                          std::chrono::milliseconds limit, std::chrono::microseconds spin) {
  // Runs with mu_ held and needs `serial` added and not yet answered, as the lookup is used
  // unchecked. failure_ is tested too, for a request added after the table failed.
  const auto answered = [&] {
    return waiting_.find(serial)->second.settled() || !failure_.empty();
  };
  std::unique_lock lock(mu_);
  // OpenD on the same machine answers within a few tens of microseconds,
  // less than the scheduler takes to wake a sleeping thread: ask for the
  // answer for a while before sleeping on it.
  for (const auto spin_until = Clock::now() + spin; !answered() && Clock::now() < spin_until;) {
    // reply() and fail() need mu_ to settle the request, so it is let go on each turn of the spin.
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  // Returns at once if the spin already saw the answer. The predicate also covers spurious wakeups
  // and notifications meant for other serials. The settling below passes the earliest possible
  // deadline, so it yields a timeout at worst and the optional it returns is never empty.
  replied_.wait_until(lock, deadline, answered);
  // Answered, or the deadline passed: one not answered timed out.
  return *settle_locked(serial, Clock::time_point::min(), limit);
}

}  // namespace futu::detail
