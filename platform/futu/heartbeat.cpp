// SPDX-License-Identifier: Apache-2.0
#include "heartbeat.h"

namespace futu::detail {

void Heartbeat::begin(std::chrono::seconds interval, Clock::time_point now) {
  interval_ = interval;
  due_ = interval.count() > 0 ? now + interval : Clock::time_point::max();
}

}  // namespace futu::detail
