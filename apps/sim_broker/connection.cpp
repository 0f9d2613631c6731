#include "connection.h"

#include <sys/socket.h>

#include <cerrno>

namespace sim_broker {

using futu_wire::FrameKind;

Connection::Connection(futu_wire::Fd socket, std::string peer, Broker& broker,
                       const futu_wire::WakePipe& stop, EventLog log,
                       std::chrono::microseconds read_spin)
    : socket_(std::move(socket)),
      peer_(std::move(peer)),
      broker_(broker),
      stop_(stop),
      log_(std::move(log)),
      read_spin_(read_spin) {}

Connection::~Connection() { stop_and_join(); }

void Connection::start() {
  reader_ = std::thread([this] { read_loop(); });
  writer_ = std::thread([this] { write_loop(); });
}

void Connection::stop_and_join() {
  close_writes();
  ::shutdown(socket_.get(), SHUT_RDWR);  // wakes the reader
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
}

void Connection::close_writes() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void Connection::post(std::string frames) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  std::string_view rest = frames;
  if (!writing_ && queued_.empty()) {
    ssize_t n = ::send(socket_.get(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
    if (rest.empty()) return;
  }
  if (queued_.size() + rest.size() > kMaxQueued) {
    if (log_) log_("connection to " + peer_ + " dropped: the client stopped reading");
    closed_ = true;
    queued_.clear();
    ::shutdown(socket_.get(), SHUT_RDWR);
    cv_.notify_all();
    return;
  }
  queued_.append(rest);
  cv_.notify_all();
}

void Connection::write_loop() {
  std::string sending;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closed_ || !queued_.empty(); });
    if (queued_.empty()) break;  // closed and nothing left
    sending.clear();
    sending.swap(queued_);
    writing_ = true;
    lock.unlock();
    bool sent = futu_wire::send_all(socket_.get(), sending,
                                    std::chrono::steady_clock::now() + kWriteLimit);
    lock.lock();
    writing_ = false;
    if (!sent) {
      closed_ = true;
      queued_.clear();
      ::shutdown(socket_.get(), SHUT_RDWR);
      break;
    }
  }
  finished_threads_.fetch_add(1);
}

void Connection::read_loop() {
  futu_wire::FrameReader reader;
  bool open = true;
  while (open && futu_wire::wait_readable(socket_.get(), stop_, read_spin_) ==
                     futu_wire::Readiness::DATA) {
    auto status = reader.read_from(socket_.get());
    if (status == futu_wire::FrameReader::ReadStatus::WOULD_BLOCK) continue;
    if (status != futu_wire::FrameReader::ReadStatus::OK) break;
    try {
      while (open) {
        std::optional<futu_wire::Frame> frame = reader.next();
        if (!frame) break;
        open = on_frame(*frame);
      }
    } catch (const futu_wire::DecodeError& e) {
      if (log_) log_("connection to " + peer_ + " dropped: " + e.what());
      open = false;
    }
  }
  if (session_) broker_.close_session(*session_);
  close_writes();
  finished_threads_.fetch_add(1);
}

bool Connection::on_frame(const futu_wire::Frame& frame) {
  if (!session_) {
    if (frame.header.kind != FrameKind::HELLO) {
      if (log_) log_("connection to " + peer_ + " dropped: it did not begin with HELLO");
      return false;
    }
    session_ = broker_.open_session(futu_wire::decode_hello(frame.payload), peer_,
                                    shared_from_this());
    return session_.has_value();
  }
  if (frame.header.kind != FrameKind::REQUEST) {
    if (log_) log_("connection to " + peer_ + " dropped: unexpected frame");
    return false;
  }
  broker_.handle(*session_, frame.header.seq, frame.payload, Now::read());
  return true;
}

}  // namespace sim_broker
