// SPDX-License-Identifier: Apache-2.0
// The command line of futu_sim_broker. Pure; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim_broker {

struct Options {
  std::string host = "127.0.0.1";
  int port = 11111;  // 0: any free port
  bool allow_remote = false;
  std::optional<std::string> universe_file;
  uint64_t seed = 1;
  double push_rate = 4.0;  // pushes per subscribed code per second
  bool stamp = false;
  bool write_each_push = false;
  bool rate_limits = true;
  std::optional<std::string> pwd_file;
  std::optional<int> websocket_port;  // 0: any free port; none: no WebSocket side
  std::optional<std::string> websocket_key_file;
  std::optional<std::string> rsa_key_file;  // the API port then requires encryption
  // The browser pages' Origins the WebSocket side serves besides local ones.
  std::vector<std::string> websocket_origins;
  bool quiet = false;
  size_t max_connections = 64;  // connections open at once
  // How long a connection's reader asks for the next request without
  // sleeping, as the SDK's receiving thread does for the next packet: a
  // client's requests often come back to back, and a reader that sleeps
  // between them pays the scheduler's wake-up on each (tens of
  // microseconds on a virtual machine). 0 sleeps at once.
  std::chrono::microseconds read_spin{50};
  // A connection that sends nothing for this long is dropped, as OpenD
  // drops one that misses its KeepAlive.
  std::chrono::seconds keepalive_timeout{30};
  // After a restart (SIGUSR1), how long new connections are closed at
  // once, as while an OpenD starts up.
  std::chrono::milliseconds restart_pause{3000};
};

struct ShowHelp {};

// The options, ShowHelp for --help, or the text of what is wrong.
std::variant<Options, ShowHelp, std::string> parse_options(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace sim_broker
