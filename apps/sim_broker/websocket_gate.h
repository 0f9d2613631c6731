// SPDX-License-Identifier: Apache-2.0
//
// Who may use the broker's WebSocket side, shared by all its connections.
//
// Origin: a browser names the page that opens a WebSocket, and any page may
// try, so an upgrade is served only when it carries no Origin (as programs
// send), a local one (http or https on localhost, 127.0.0.1 or [::1], any
// port), or one the setting names; others are refused before the login.
//
// The login's key: compared in constant time, and slowed down like the
// unlock's: after the first kFreeFailures wrong keys in a row, whichever
// connections sent them, the next login is taken only after a wait that
// doubles from kFirstWait up to kLongestWait; one sent sooner is refused
// without its key being looked at. A right key forgets the failures.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backoff.h"

namespace sim_broker {

class WebSocketGate {
 public:
  static constexpr unsigned kFreeFailures = 3;
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{60};

  // `key`: the login's key; none: every login is refused. `origins`: the
  // Origins served besides local ones, as a browser sends them
  // ("https://app.example:8443"), compared ignoring case.
  WebSocketGate(std::optional<std::string> key, std::vector<std::string> origins);

  // Whether an upgrade whose Origin is `origin` (none: it sent none) is
  // served.
  bool serves_origin(std::optional<std::string_view> origin) const;

  // Checks a login at `now` whose key's lower-case hex MD5 is `key_md5`:
  // empty when it may go on, else the refusal's text ("login refused:
  // wrong websocket key", "login refused: too many wrong websocket keys;
  // try again in 2 s", ...).
  std::string check_login(std::string_view key_md5, Backoff::Clock::time_point now);

 private:
  const std::optional<std::string> key_md5_;
  const std::vector<std::string> origins_;
  std::mutex mu_;
  Backoff failures_;
};

}  // namespace sim_broker
