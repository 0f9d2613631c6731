// The broker process's network side: the listening socket and its accept
// loop, one Connection per client (at most a set number at once), and the
// market clock that steps the Broker at the push rate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker.h"
#include "connection.h"
#include "futu_opend/transport.h"

namespace sim_broker {

// Whether `host` (a numeric address or "localhost") is a loopback address.
// False for anything it cannot read.
bool is_loopback_host(const std::string& host);

struct ServerOptions {
  // Connections open at once; one more is closed as soon as it is accepted.
  size_t max_connections = 64;
  ConnectionLimits connection;
};

class Server {
 public:
  // Listens on host:port (port 0: a free one). Throws std::runtime_error
  // naming the address and the reason when it cannot.
  Server(Broker& broker, const std::string& host, int port, EventLog log,
         ServerOptions options = {});
  // stop(), then nothing is left running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port listened on.
  int port() const { return port_; }

  // Starts the accept loop and the market clock, which steps the broker
  // `push_rate` times a second. Once.
  void start(double push_rate);

  // Stops accepting, closes every connection, stops the clock and joins
  // every thread. Idempotent. Not from a server thread.
  void stop();

 private:
  void accept_loop();
  void clock_loop(double push_rate);
  // Takes one connection from the listener, or closes it at once when
  // max_connections are open.
  void accept_one();
  // Joins and forgets connections that have ended.
  void reap_finished();

  Broker& broker_;
  const EventLog log_;
  const ServerOptions options_;
  opend::Fd listener_;
  int port_ = 0;
  // Poked once at stop and never drained, so that every waiting thread sees it.
  opend::WakePipe stop_;
  // Poked by each connection as it ends, so that it is joined and freed at
  // once rather than at the next accept.
  opend::WakePipe reap_;

  std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;

  std::thread acceptor_;
  std::thread clock_;
};

}  // namespace sim_broker
