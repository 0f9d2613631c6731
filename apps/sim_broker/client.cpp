// SPDX-License-Identifier: Apache-2.0
#include "client.h"

#include "requests.h"

namespace sim_broker {

// Runs a connection on two threads, one in the derived side's read_loop and one in the outlet's
// write loop, which can end the connection through drop. Both finish in thread_ended. The outlet
// is built from socket_, so socket_ must stay declared before it.
Client::Client(opend::Fd socket, std::string peer, Broker& broker, const opend::WakePipe& stop,
               EventLog log, ConnectionLimits limits, std::function<void()> on_finished)
    : peer_(std::move(peer)),
      broker_(broker),
      stop_(stop),
      log_(std::move(log)),
      limits_(limits),
      socket_(std::move(socket)),
      outlet_(socket_.get(), limits.max_queued, limits.write_limit,
              [this](const std::string& why) { drop(why); }),
      on_finished_(std::move(on_finished)) {}

bool Client::serial_increases(std::string_view side, uint32_t command, uint64_t serial) {
  // The last serial starts at 0, so a first serial of 0 is refused; after 5, another 5 is refused
  // and 6 passes.
  if (serial <= last_serial_) {
    if (log_) {
      log_(name_as(side) + ": ignored " + protocol_name(command) + " with serial " +
           std::to_string(serial) + ": serials must increase on a connection (the last was " +
           std::to_string(last_serial_) + ")");
    }
    return false;
  }
  last_serial_ = serial;
  return true;
}

std::string Client::name_as(std::string_view side) const {
  const SessionId id = session_.load();
  if (id == 0) return std::string(side) + " from " + peer_;
  return std::string(side) + " " + std::to_string(id) + " (" + peer_ + ")";
}

void Client::start() {
  reader_ = std::thread([this] {
    read_loop();
    thread_ended();
  });
  writer_ = std::thread([this] {
    outlet_.write_loop();
    thread_ended();
  });
}

void Client::stop_and_join() {
  stopping();
  // joinable() is false if start() never ran or the thread was already joined.
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
}

void Client::thread_ended() {
  // fetch_add returns the old count, so only the second thread sees 1, and finished() is already
  // true when the callback runs.
  if (finished_threads_.fetch_add(1) == 1 && on_finished_) on_finished_();
}

}  // namespace sim_broker
