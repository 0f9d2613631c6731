// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/limits.h"

#include <cstdio>

namespace opend {

SlidingWindow::Clock::time_point SlidingWindow::next_allowed(Clock::time_point now) {
  while (!granted_.empty() && now - granted_.front() > window_) granted_.pop_front();
  if (granted_.size() < count_) return now;
  // More than the window after the oldest request still in it.
  return granted_.front() + window_ + Clock::duration(1);
}

bool SlidingWindow::try_acquire(Clock::time_point now) {
  if (next_allowed(now) > now) return false;
  granted_.push_back(now);
  return true;
}

std::string wait_text(SlidingWindow::Clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace opend
