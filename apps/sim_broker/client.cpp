#include "client.h"

namespace sim_broker {

Client::Client(opend::Fd socket, size_t max_queued, std::function<void()> on_finished)
    : socket_(std::move(socket)),
      outlet_(socket_.get(), max_queued, [this](const std::string& why) { drop(why); }),
      on_finished_(std::move(on_finished)) {}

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
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
}

void Client::thread_ended() {
  if (finished_threads_.fetch_add(1) == 1 && on_finished_) on_finished_();
}

}  // namespace sim_broker
