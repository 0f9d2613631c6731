// SPDX-License-Identifier: Apache-2.0
#include "websocket_gate.h"

#include <algorithm>
#include <cctype>

#include "futu_opend/digest.h"

namespace sim_broker {
namespace {

// Decides whether a WebSocket upgrade is served, by its Origin, and whether a login may go on, by
// its key's MD5. An Origin passes when it is absent, local by is_local, or equal to a configured
// one. A login meets three checks in order: a key is configured, no wait is running, and the
// digest matches; the last result is reported to the shared Backoff. The digest and the origins
// are const and read without the lock, which guards the failure count.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// "http://localhost:8080", "https://127.0.0.1", "http://[::1]:3000".
bool is_local(std::string_view origin) {
  std::string_view rest = origin;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (same_ignoring_case(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  // No scheme was taken off, so a bare "localhost" is not local.
  if (rest.size() == origin.size()) return false;
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (!same_ignoring_case(rest.substr(0, host.size()), host)) continue;
    const std::string_view port = rest.substr(host.size());
    if (port.empty()) return true;
    // A colon and one to five digits: ":3000" passes, while ":" and ":80x" do not.
    return port.size() >= 2 && port.size() <= 6 && port[0] == ':' &&
           std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

}  // namespace

WebSocketGate::WebSocketGate(std::optional<std::string> key, std::vector<std::string> origins)
    : key_md5_(key ? std::optional(opend::md5_hex(*key)) : std::nullopt),
      origins_(std::move(origins)),
      failures_(kFreeFailures, kFirstWait, kLongestWait) {}

bool WebSocketGate::serves_origin(std::optional<std::string_view> origin) const {
  if (!origin) return true;
  return is_local(*origin) ||
         std::any_of(origins_.begin(), origins_.end(),
                     [&](const std::string& named) { return same_ignoring_case(named, *origin); });
}

std::string WebSocketGate::check_login(std::string_view key_md5, Backoff::Clock::time_point now) {
  if (!key_md5_) return "login refused: no websocket key is configured";
  // Held from reading the wait to recording the result, so that logins on several connections
  // cannot all pass the same expired wait.
  std::lock_guard lock(mu_);
  const auto wait = failures_.wait_at(now);
  if (wait > wait.zero()) {
    // Rounded up, so 1.2 s left reads as 2 and a wait still running never reads as 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return "login refused: too many wrong websocket keys; try again in " +
           std::to_string(seconds) + " s";
  }
  // A login refused during a wait has returned before this, so it neither adds a failure nor
  // clears any.
  if (!opend::equal_in_constant_time(*key_md5_, key_md5)) {
    failures_.failed(now);
    return "login refused: wrong websocket key";
  }
  failures_.succeeded();
  return "";
}

}  // namespace sim_broker
