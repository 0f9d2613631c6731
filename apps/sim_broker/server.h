// SPDX-License-Identifier: Apache-2.0
// The broker process's network side: the listening sockets (the API port
// and, when asked for, the WebSocket port) and their accept loop, one
// Connection or WebSocketConnection per client (at most a set number at
// once, both sides together), and the market clock that steps the Broker at
// the push rate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker.h"
#include "client.h"
#include "connection.h"
#include "futu_opend/transport.h"
#include "websocket_gate.h"

namespace sim_broker {

// Whether `host` (a numeric address or "localhost") is a loopback address.
// False for anything it cannot read.
bool is_loopback_host(const std::string& host);

struct ServerOptions {
  // Connections open at once; one more is closed as soon as it is accepted.
  size_t max_connections = 64;
  ConnectionLimits connection;
  // Makes the API port require encryption with this key; none: plain.
  std::shared_ptr<const opend::RsaKey> rsa_key;
};

// OpenD's WebSocket side, served beside the API port when asked for.
struct WebSocketSide {
  // The port (0: a free one), always on 127.0.0.1; none: no WebSocket side.
  std::optional<int> port;
  // The login's key; none: every login is refused.
  std::optional<std::string> key;
  // The Origins served besides local ones (websocket_gate.h).
  std::vector<std::string> origins;
};

class Server {
 public:
  // Listens on host:port (port 0: a free one), and on the WebSocket port
  // when `websocket` names one. Throws std::runtime_error naming the
  // address and the reason when it cannot.
  Server(Broker& broker, const std::string& host, int port, EventLog log,
         ServerOptions options = {}, const WebSocketSide& websocket = {});
  // stop(), then nothing is left running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port listened on.
  int port() const { return port_; }
  // The WebSocket port listened on; none without a WebSocket side.
  std::optional<int> websocket_port() const { return websocket_port_; }

  // Starts the accept loop and the market clock, which steps the broker
  // `push_rate` times a second. Once.
  void start(double push_rate);

  // Stops accepting, closes every connection, stops the clock and joins
  // every thread. Idempotent. Not from a server thread.
  void stop();

  // Plays an OpenD that restarts while its broker goes on: drops every
  // connection, makes the broker forget the unlock, and for `pause` closes
  // each new connection as soon as it is accepted. The accounts, orders,
  // fills and the market go on. Any thread but a server thread.
  void restart(std::chrono::milliseconds pause);

 private:
  void accept_loop();
  void clock_loop(double push_rate);
  // Takes one connection from `listener`, or closes it at once when
  // max_connections are open. False when the process has no descriptor
  // left to take it with: the connection stays waiting in the listener.
  bool accept_one(int listener, bool websocket);
  // Waits a moment for descriptors to come free (a connection that ends),
  // saying so once until one is taken again. False once the server stops.
  bool wait_for_descriptors();
  // Joins and forgets connections that have ended.
  void reap_finished();

  Broker& broker_;
  const EventLog log_;
  const ServerOptions options_;
  bool out_of_descriptors_ = false;  // accept thread's only
  opend::Fd listener_;
  int port_ = 0;
  opend::Fd websocket_listener_;
  std::optional<int> websocket_port_;
  const std::shared_ptr<WebSocketGate> websocket_gate_;
  // Poked once at stop and never drained, so that every waiting thread sees it.
  opend::WakePipe stop_;
  // Poked by each connection as it ends, so that it is joined and freed at
  // once rather than at the next accept.
  opend::WakePipe reap_;

  std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point restarting_until_{};
  std::vector<std::shared_ptr<Client>> connections_;

  std::thread acceptor_;
  std::thread clock_;
};

}  // namespace sim_broker
