// SPDX-License-Identifier: Apache-2.0
// What a quote context subscribed, so that a new connection subscribes it
// again: each code with the sub types it was subscribed to, with and
// without push registration, as the subscriptions that succeeded left them.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"
#include "futu/enums.h"

namespace futu::detail {

class QuoteSubscriptions : public Restorer {
 public:
  // Any thread: a subscription the broker accepted.
  void add(const std::vector<std::string>& codes, const std::vector<SubType>& subtypes,
           bool push);

  // Receiving thread: one Qot_Sub for each set of codes that share their
  // sub types and registration. Throws std::runtime_error when one is
  // refused.
  std::string restore(Connection& connection) override;
  void delivered(PushKind, std::string_view) override {}

 private:
  std::mutex mu_;
  // code -> sub types, per registration (false: without pushes).
  std::map<bool, std::map<std::string, std::set<SubType>>> subscribed_;
};

}  // namespace futu::detail
