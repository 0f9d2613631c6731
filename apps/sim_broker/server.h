// The broker process's network side: the listening socket and its accept
// loop, one Connection per client, and the market clock that steps the
// Broker at the push rate.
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
#include "futu_wire/transport.h"

namespace sim_broker {

// Whether `host` (a numeric address or "localhost") is a loopback address.
// False for anything it cannot read.
bool is_loopback_host(const std::string& host);

class Server {
 public:
  // Listens on host:port (port 0: a free one); each connection's reader
  // polls for `read_spin` after a request before it sleeps. Throws
  // std::runtime_error naming the address and the reason when it cannot.
  Server(Broker& broker, const std::string& host, int port, EventLog log,
         std::chrono::microseconds read_spin = {});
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
  // Joins and forgets connections whose client has left.
  void reap_finished();

  Broker& broker_;
  const EventLog log_;
  const std::chrono::microseconds read_spin_;
  futu_wire::Fd listener_;
  int port_ = 0;
  // Poked once at stop and never drained, so that every waiting thread sees it.
  futu_wire::WakePipe stop_;

  std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;

  std::thread acceptor_;
  std::thread clock_;
};

}  // namespace sim_broker
