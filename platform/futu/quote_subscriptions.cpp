// SPDX-License-Identifier: Apache-2.0
#include "quote_subscriptions.h"

#include <stdexcept>

#include "futu_opend/protocol.h"
#include "replies_from_broker.h"
#include "requests.h"

namespace futu::detail {

// Merges accepted subscriptions into one map under mu_ and replays them on a new connection.
// restore turns that map around, from code -> sub types to sub types -> codes, sends one request
// per group and returns a one-line summary. Sub types only accumulate here.
void QuoteSubscriptions::add(const std::vector<std::string>& codes,
                             const std::vector<SubType>& subtypes, bool push) {
  std::lock_guard lock(mu_);
  for (const std::string& code : codes) subscribed_[push][code].insert(subtypes.begin(), subtypes.end());
}

std::string QuoteSubscriptions::restore(Connection& connection) {
  // Sub types -> the codes with exactly those, per registration.
  std::map<std::pair<bool, std::set<SubType>>, std::vector<std::string>> groups;
  {
    // Held only while copying: the requests below wait for answers, and add must not wait with
    // them.
    std::lock_guard lock(mu_);
    for (const auto& [push, codes] : subscribed_) {
      for (const auto& [code, subtypes] : codes) groups[{push, subtypes}].push_back(code);
    }
  }
  size_t codes = 0;
  for (const auto& [key, group] : groups) {
    const auto& [push, subtypes] = key;
    auto request = subscribe_request(group, {subtypes.begin(), subtypes.end()}, push);
    const Answer answer = connection.request(opend::kQotSub, request);
    // Groups sent before the throw stay sent; subscribed_ is unchanged, so another restore starts
    // from the full set.
    if (!answer.failure.empty()) throw std::runtime_error("Qot_Sub failed: " + answer.failure);
    const MessageReply reply = subscribe_reply(answer.body);
    if (reply.ret != RET_OK) throw std::runtime_error("Qot_Sub refused: " + reply.message);
    // A code registered both with and without pushes is in two groups and counts twice.
    codes += group.size();
  }
  if (codes == 0) return "";
  std::string summary = "subscribed " + std::to_string(codes) + (codes == 1 ? " code" : " codes");
  std::string_view separator = " (";
  for (const auto& [key, group] : groups) {
    summary += separator;
    separator = "; ";
    bool first = true;
    for (SubType subtype : key.second) {
      if (!first) summary += ", ";
      first = false;
      summary += name(subtype);
    }
    summary += key.first ? " with pushes" : "";
  }
  return summary + ")";
}

}  // namespace futu::detail
