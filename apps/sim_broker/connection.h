// One client connection of the broker process: a reader thread that cuts
// frames and hands requests to the Broker, and a writer thread that sends
// what the broker posts. post() writes straight to the socket when nothing
// is queued (no thread hand-off on the push path) and queues the rest.
// A client that stops reading is dropped once kMaxQueued bytes wait or a
// write makes no progress for kWriteLimit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "broker.h"
#include "futu_wire/transport.h"

namespace sim_broker {

class Connection : public Outbox, public std::enable_shared_from_this<Connection> {
 public:
  static constexpr size_t kMaxQueued = 256u << 20;
  static constexpr std::chrono::seconds kWriteLimit{10};

  // Takes the accepted socket; `stop` is the server's wake pipe, poked once
  // at shutdown. The reader polls for `read_spin` before it sleeps.
  Connection(futu_wire::Fd socket, std::string peer, Broker& broker,
             const futu_wire::WakePipe& stop, EventLog log,
             std::chrono::microseconds read_spin = {});
  ~Connection() override;

  // Starts both threads. Once.
  void start();
  // Any thread; never blocks on the socket.
  void post(std::string frames) override;
  // True when both threads have ended (the client left or the server stops).
  bool finished() const { return finished_threads_.load() == 2; }
  // Wakes both threads and joins them. Server thread.
  void stop_and_join();

 private:
  void read_loop();
  void write_loop();
  // Handles one frame; false ends the connection.
  bool on_frame(const futu_wire::Frame& frame);
  void close_writes();

  futu_wire::Fd socket_;
  const std::string peer_;
  Broker& broker_;
  const futu_wire::WakePipe& stop_;
  const EventLog log_;
  const std::chrono::microseconds read_spin_;
  std::optional<SessionId> session_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::string queued_;
  bool writing_ = false;  // the writer holds bytes taken from queued_
  bool closed_ = false;
  std::atomic<int> finished_threads_{0};
  std::thread reader_;
  std::thread writer_;
};

}  // namespace sim_broker
