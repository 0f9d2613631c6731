// SPDX-License-Identifier: Apache-2.0
#include "outlet.h"

#include <sys/socket.h>

#include <cerrno>

#include "futu_opend/transport.h"

namespace sim_broker {

Outlet::Outlet(int socket, size_t max_queued, std::function<void(const std::string&)> on_failure)
    : socket_(socket), max_queued_(max_queued), on_failure_(std::move(on_failure)) {}

void Outlet::post(std::string_view bytes) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  if (!writing_ && queued_.empty()) {
    ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
    if (bytes.empty()) return;
  }
  if (queued_.size() + bytes.size() > max_queued_) {
    lock.unlock();
    on_failure_("the client stopped reading: over " + std::to_string(max_queued_) +
                " bytes waiting");
    return;
  }
  queued_.append(bytes);
  cv_.notify_all();
}

bool Outlet::close(std::string_view last) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  closed_ = true;
  if (!last.empty() && !writing_ && queued_.empty()) {
    ::send(socket_, last.data(), last.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  std::string().swap(queued_);
  ::shutdown(socket_, SHUT_RDWR);  // the client sees the end; a waiting reader wakes
  cv_.notify_all();
  return true;
}

void Outlet::write_loop() {
  std::string sending;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closed_ || !queued_.empty(); });
    if (closed_) break;
    sending.clear();
    sending.swap(queued_);
    writing_ = true;
    lock.unlock();
    const bool sent =
        opend::send_all(socket_, sending, std::chrono::steady_clock::now() + kWriteLimit);
    const int err = errno;
    lock.lock();
    writing_ = false;
    // A write that close() cut short is no failure of the client's.
    if (!sent && !closed_) {
      lock.unlock();
      on_failure_(err == ETIMEDOUT ? "the client stopped reading: no progress for " +
                                         std::to_string(kWriteLimit.count()) + " s"
                                   : "writing failed: " + opend::errno_text(err));
      lock.lock();
    }
  }
  lock.unlock();
  std::string().swap(sending);
}

size_t Outlet::queue_capacity() const {
  std::lock_guard lock(mu_);
  return queued_.capacity();
}

}  // namespace sim_broker
