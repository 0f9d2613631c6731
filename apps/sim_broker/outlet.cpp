// SPDX-License-Identifier: Apache-2.0
#include "outlet.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "futu_opend/transport.h"

namespace sim_broker {

// Sends bytes to one client without blocking whoever posts them. post() writes straight to the
// socket while nothing is waiting; what the socket does not take is queued for write_loop(), which
// sends it in batches. The running totals, guarded by mu_, give the backlog, and posted_ gives the
// time by which the oldest post must be gone. close() ends it all and wakes every waiter.
Outlet::Outlet(int socket, size_t max_queued, Clock::duration write_limit,
               std::function<void(const std::string&)> on_failure)
    : socket_(socket),
      max_queued_(max_queued),
      write_limit_(write_limit),
      on_failure_(std::move(on_failure)) {}

void Outlet::post(std::string_view bytes) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  // With older bytes queued or being written, a direct send would overtake them.
  if (!writing_ && queued_.empty()) {
    ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
    if (bytes.empty()) return;
  }
  // The backlog includes the batch being written: with 70 bytes waiting and a limit of 100, 40
  // more are refused.
  if (queued_total_ - sent_total_ + bytes.size() > max_queued_) {
    // The callback runs unlocked, so it can call close(), which takes mu_ itself.
    lock.unlock();
    on_failure_("the client stopped reading: over " + std::to_string(max_queued_) +
                " bytes waiting");
    return;
  }
  queued_.append(bytes);
  queued_total_ += bytes.size();
  // Each entry notes where its post ends in the stream: posts of 100 and 50 bytes end at 100 and
  // 150.
  posted_.push_back({queued_total_, Clock::now()});
  cv_.notify_all();
}

bool Outlet::wait_for_room(size_t bytes) {
  std::unique_lock lock(mu_);
  // `bytes` is the backlog to get down to, so 0 waits until everything is sent.
  room_.wait(lock, [&] { return closed_ || queued_total_ - sent_total_ <= bytes; });
  return !closed_;
}

bool Outlet::close(std::string_view last) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  closed_ = true;
  // Sent only when no other message could be cut in two by it.
  if (!last.empty() && !writing_ && queued_.empty()) {
    ::send(socket_, last.data(), last.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // Swapping frees the memory, which clear() would keep.
  std::string().swap(queued_);
  std::deque<Posted>().swap(posted_);
  ::shutdown(socket_, SHUT_RDWR);  // the client sees the end; a waiting reader wakes
  cv_.notify_all();
  room_.notify_all();
  return true;
}

Outlet::Clock::time_point Outlet::sent(size_t n) {
  std::lock_guard lock(mu_);
  sent_total_ += n;
  while (!posted_.empty() && posted_.front().end <= sent_total_) posted_.pop_front();
  room_.notify_all();
  // Bytes posted while the batch is written wait behind it: the oldest
  // byte left is always the batch's.
  return posted_.empty() ? Clock::time_point::max() : posted_.front().at + write_limit_;
}

std::optional<std::string> Outlet::send_batch(std::string_view bytes) {
  // Counts nothing; it only fetches the deadline.
  Clock::time_point deadline = sent(0);
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      // The deadline moves only once the oldest post is wholly sent, so a trickle does not extend
      // it.
      deadline = sent(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return "writing failed: " + opend::errno_text(errno);
    }
    // Rounded up, so 0.3 ms left still waits instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return "the client stopped reading: nothing it was sent taken for " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(write_limit_)
                                .count()) +
             " ms";
    }
    pollfd pfd{socket_, POLLOUT, 0};
    // The cap keeps the wait within poll's int; the loop then works out the rest.
    if (::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30))) < 0 &&
        errno != EINTR) {
      return "writing failed: " + opend::errno_text(errno);
    }
  }
  return std::nullopt;
}

void Outlet::write_loop() {
  std::string sending;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closed_ || !queued_.empty(); });
    if (closed_) break;
    sending.clear();
    // The two strings trade buffers, so their capacity is reused.
    sending.swap(queued_);
    // Makes post() queue while the lock is released.
    writing_ = true;
    lock.unlock();
    const std::optional<std::string> failure = send_batch(sending);
    lock.lock();
    writing_ = false;
    // A write that close() cut short is no failure of the client's.
    if (failure && !closed_) {
      lock.unlock();
      on_failure_(*failure);
      lock.lock();
    }
  }
  lock.unlock();
  std::string().swap(sending);
}

size_t Outlet::waiting() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(queued_total_ - sent_total_);
}

size_t Outlet::queue_capacity() const {
  std::lock_guard lock(mu_);
  return queued_.capacity();
}

}  // namespace sim_broker
