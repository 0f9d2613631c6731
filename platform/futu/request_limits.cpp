// SPDX-License-Identifier: Apache-2.0
#include "request_limits.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "decoding.h"
#include "futu/context.h"
#include "print_line.h"

namespace futu::detail {
namespace {

// A shorter wait is not worth a line.
constexpr auto kQuietWait = std::chrono::milliseconds(100);

// "placement limit of 15 in 30 s for account 281756"
std::string limit_text(const opend::RequestLimit& limit, uint64_t account) {
  std::string text = std::string(limit.what) + " limit of " + std::to_string(limit.count) +
                     " in " + std::to_string(limit.window.count()) + " s";
  if (limit.per_account) text += " for account " + std::to_string(account);
  return text;
}

// The environment is read again on each admission, so the result is not cached. Only the exact
// text "off" disables the limits: unset, empty or "OFF" leaves them on.
bool limits_on() {
  const char* setting = std::getenv("FUTU_SDK_REQUEST_LIMITS");
  return !setting || std::strcmp(setting, "off") != 0;
}

RequestLimiter& process_limiter() {
  // Built once, on first use, and shared by admit_request() and admit_request_now(), so waiting
  // and non-waiting callers count against the same windows.
  static RequestLimiter limiter(RequestLimiter::Clock::now, [](RequestLimiter::Clock::time_point t) {
    std::this_thread::sleep_until(t);
  });
  return limiter;
}

}  // namespace

RequestLimiter::RequestLimiter(std::function<Clock::time_point()> now,
                               std::function<void(Clock::time_point)> sleep_until)
    : now_(std::move(now)), sleep_until_(std::move(sleep_until)) {}

std::optional<std::string> RequestLimiter::admit(const opend::RequestLimit& limit,
                                                 uint64_t account, Clock::time_point deadline) {
  // A limit is identified by its address, so a copy of one would count in windows of its own.
  // Account 0 stands in where the limit is not per account: unlocks for accounts 0 to 9 fill one
  // window, and account 99 is then refused.
  const auto key = std::make_pair(&limit, limit.per_account ? account : 0);
  bool said = false;
  for (;;) {
    // Declared outside the locked block so that the sleep happens with mu_ released; other threads
    // can be admitted meanwhile.
    Clock::time_point next;
    {
      std::lock_guard lock(mu_);
      // Makes the window on first use; later calls find the existing one with its counts intact.
      opend::SlidingWindow& window = windows_.try_emplace(key, limit).first->second;
      const Clock::time_point now = now_();
      if (window.try_acquire(now)) return std::nullopt;
      next = window.next_allowed(now);
      // Checked before sleeping, so a hopeless request fails at once: with room in 1.0 s and a
      // deadline in 100 ms, nothing is slept.
      if (next > deadline) {
        return limit_text(limit, account) + ": next allowed in " + opend::wait_text(next - now);
      }
      if (!said && next - now > kQuietWait) {
        print_line("futu: " + limit_text(limit, account) + ": waiting " +
                   opend::wait_text(next - now));
        said = true;
      }
    }
    // Another request may take the room first: the window is asked again.
    sleep_until_(next);
  }
}

void admit_request(const opend::RequestLimit& limit, uint64_t account) {
  if (!limits_on()) return;
  const auto deadline = RequestLimiter::Clock::now() + request_timeout();
  if (auto failure = process_limiter().admit(limit, account, deadline)) throw Refused(*failure);
}

std::optional<std::string> admit_request_now(const opend::RequestLimit& limit, uint64_t account) {
  if (!limits_on()) return std::nullopt;
  // The deadline is read before admit() reads its own clock, so a next slot later than now is past
  // it and gives the failure text instead of a sleep.
  return process_limiter().admit(limit, account, RequestLimiter::Clock::now());
}

}  // namespace futu::detail
