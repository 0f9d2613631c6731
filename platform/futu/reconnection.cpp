// SPDX-License-Identifier: Apache-2.0
#include "reconnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace futu::detail {

// Reads the reconnect setting, paces the attempts and thins out their failure lines; Backoff and
// AttemptLines take the time from the caller and hold no lock.
bool reconnect_from_environment() {
  const char* text = std::getenv("FUTU_SDK_RECONNECT");
  return !(text && std::strcmp(text, "0") == 0);
}

// A zero state would stay zero through every xorshift; the low bit rules it out.
Backoff::Backoff(uint64_t seed) : state_(seed | 1) {}

void Backoff::lost(Clock::time_point now) {
  if (restored_at_ && now - *restored_at_ >= kSettled) step_ = kFirstStep;
  // A further loss without a restore in between must not reset the step.
  restored_at_.reset();
}

std::chrono::milliseconds Backoff::next_wait() {
  // xorshift64: the jitter needs no more than that.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  const auto step = step_.count();
  // Step 500 draws 0 to 100 off, so 400 to 500 ms.
  const auto wait = step - static_cast<int64_t>(state_ % static_cast<uint64_t>(step / 5 + 1));
  step_ = std::min(step_ * 2, std::chrono::milliseconds(kLongestStep));
  return std::chrono::milliseconds(wait);
}

bool AttemptLines::print(const std::string& reason, Clock::time_point now) {
  const auto it = printed_.find(reason);
  if (it != printed_.end() && now - it->second < kRepeatAfter) return false;
  if (it == printed_.end() && printed_.size() >= kReasons) printed_.clear();
  printed_[reason] = now;
  return true;
}

}  // namespace futu::detail
