// SPDX-License-Identifier: Apache-2.0
// A client connection as the server keeps it, whichever side accepted it:
// the socket, the Outlet that sends to it, a reader thread running the
// side's read_loop() and a writer thread running the outlet's, and what
// both sides answer with (the broker, its log, the limits); reaped once
// both threads have ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "broker.h"
#include "futu_opend/transport.h"
#include "outlet.h"

namespace sim_broker {

struct ConnectionLimits {
  // How long a new connection has to send its InitConnect (or, on the
  // WebSocket side, to upgrade and log in).
  std::chrono::milliseconds init_limit{5000};
  // How long the reader polls for the next request before it sleeps.
  std::chrono::microseconds read_spin{0};
  // While more bytes than this wait to be sent to a client, its next
  // request is not read: a client that pipelines requests and reads
  // nothing makes the broker hold this, one reply and the pushes since.
  size_t pause_reading_above = 4u << 20;
  // Bytes waiting for a client before it is dropped: only pushes (and
  // pongs already being answered) reach it past the pause above, so a
  // client that does not read for a while is dropped rather than sent
  // fewer pushes, which it could not tell from a quiet market.
  size_t max_queued = 16u << 20;
  // How long posted bytes may wait for the socket to take them before the
  // client is taken to have stopped reading and is dropped.
  std::chrono::steady_clock::duration write_limit = std::chrono::seconds(10);
  // How long an API connection may send nothing after its InitConnect.
  std::chrono::milliseconds keepalive_timeout{30000};
};

class Client {
 public:
  // Takes the accepted socket of the client at `peer`; `stop` is the
  // server's wake pipe, poked once at shutdown. `limits` bound what waits
  // for a client that does not read.
  // `on_finished` runs on the last of the two threads to end.
  Client(opend::Fd socket, std::string peer, Broker& broker, const opend::WakePipe& stop,
         EventLog log, ConnectionLimits limits, std::function<void()> on_finished);
  // The threads run the derived side's functions, so its destructor calls
  // stop_and_join() before its members go; a thread still running here
  // ends the process.
  virtual ~Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts both threads. Once; server thread.
  void start();
  // True when both threads have ended (the connection was dropped or the
  // server stops). Any thread.
  bool finished() const { return finished_threads_.load() == 2; }
  // Ends the connection as the server stops (stopping()) and joins both
  // threads. Server thread.
  void stop_and_join();
  // Drops the connection for `reason`; its threads end on their own. Any
  // thread.
  void hang_up(const std::string& reason) { drop(reason); }

 protected:
  // The reader thread's work: reads and answers until the connection ends,
  // which it drops with the reason.
  virtual void read_loop() = 0;
  // Closes the outlet, which shuts the socket down and frees the queue,
  // and logs `reason`; only the first reason counts. Any thread: the
  // reader, the outlet's for a client that stopped reading, the server's.
  virtual void drop(const std::string& reason) = 0;
  // How the connection ends as the server stops: drop("the broker stops")
  // unless the side has a farewell to send. Server thread.
  virtual void stopping() { drop("the broker stops"); }

  // The socket, open until the connection is destroyed. Any thread.
  int socket() const { return socket_.get(); }
  // The sending half. Any thread.
  Outlet& outlet() { return outlet_; }

  // "<side> 3 (127.0.0.1:4242)" once the session is open, "<side> from
  // 127.0.0.1:4242" before. Any thread.
  std::string name_as(std::string_view side) const;
  // As OpenD does against replays: false, logged under name_as(side), for
  // a request whose serial does not increase on the connection, which then
  // gets no answer at all; otherwise the serial becomes the last. Reader
  // thread only.
  bool serial_increases(std::string_view side, uint32_t command, uint64_t serial);

  const std::string peer_;
  Broker& broker_;
  const opend::WakePipe& stop_;
  const EventLog log_;
  const ConnectionLimits limits_;
  std::atomic<SessionId> session_{0};  // 0 until the side's login was answered
  uint64_t last_serial_ = 0;  // of the last request answered; reader thread only

 private:
  void thread_ended();

  opend::Fd socket_;
  Outlet outlet_;
  const std::function<void()> on_finished_;
  std::atomic<int> finished_threads_{0};
  std::thread reader_;
  std::thread writer_;
};

}  // namespace sim_broker
