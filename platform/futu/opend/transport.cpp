// SPDX-License-Identifier: Apache-2.0
#include "futu_opend/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace opend {
// Socket plumbing for a connection: an owning descriptor, a pipe that wakes a waiting reader, and
// waits and sends bounded by deadlines. prepare_socket makes a socket non-blocking, so send_all
// tries first and polls only when the socket is full. The read wait polls the pipe beside the
// socket, so a wake() on another thread ends it. Assigning over an Fd closes the descriptor it
// held, and the self check keeps it from closing its own.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string errno_text(int err) { return std::system_category().message(err); }

bool prepare_socket(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the status flags as a whole, so the current ones are read first and
  // O_NONBLOCK is added to them.
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

WakePipe::WakePipe() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::system_category(), "pipe2");
  }
  read_ = Fd(fds[0]);
  write_ = Fd(fds[1]);
}

void WakePipe::wake() const {
  char byte = 1;
  // A full pipe already holds a wake; nothing else can go wrong here.
  [[maybe_unused]] ssize_t n = ::write(write_.get(), &byte, 1);
}

void WakePipe::drain() const {
  char bytes[64];
  // The read end is non-blocking, so an empty pipe gives -1 and ends the loop; several wakes are
  // taken as one.
  while (::read(read_.get(), bytes, sizeof bytes) > 0) {
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// poll's timeout for what is left until `deadline`, rounded up so that a
// wait never ends before it; -1 (no limit) for the farthest time point.
int poll_timeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // A deadline already past gives 0, since a negative timeout would make poll wait without limit.
  // The upper cap keeps the cast within int.
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

}  // namespace

std::optional<Readiness> wait_readable_until(int fd, const WakePipe& wake,
                                             Clock::time_point deadline,
                                             std::chrono::microseconds spin) {
  pollfd fds[2] = {{wake.read_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  const auto spin_until = Clock::now() + spin;
  for (;;) {
    const auto now = Clock::now();
    // While spinning, poll returns at once and the loop repeats, which spends processor time to
    // notice data sooner. The deadline is looked at only once spinning is over.
    const bool spinning = spin.count() > 0 && now < spin_until;
    // Past the deadline nothing is reported, not even bytes that are
    // there: a peer that never stops sending would otherwise hold its
    // reader past every time limit.
    if (!spinning && now >= deadline) return std::nullopt;
    const int timeout = spinning ? 0 : poll_timeout(deadline);
    const int ready = ::poll(fds, 2, timeout);
    // A time-out or an interrupted poll goes round again, where the clock decides whether to go
    // on.
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  // The wake wins when both descriptors are ready.
  return fds[0].revents ? Readiness::WAKE : Readiness::DATA;
}

Readiness wait_readable(int fd, const WakePipe& wake, std::chrono::microseconds spin) {
  // The farthest deadline is not reached, so the optional holds a value here.
  return *wait_readable_until(fd, wake, Clock::time_point::max(), spin);
}

bool send_all(int fd, std::string_view bytes,
              std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline is looked at only when the socket takes no more. The cast cuts toward zero, so
    // 0.9 ms left already counts as timed out.
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd pfd{fd, POLLOUT, 0};
    // Whatever poll reports, the next send finds out whether there is room or an error.
    if (::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30))) < 0 &&
        errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::chrono::microseconds receive_spin() {
  // Read from the environment once per process; a later change to the variable has no effect.
  static const std::chrono::microseconds spin = [] {
    constexpr long kDefault = 50;
    constexpr long kMost = 1'000'000;
    const char* text = std::getenv("FUTU_SDK_RECV_SPIN_US");
    if (!text || !*text) return std::chrono::microseconds(kDefault);
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) return std::chrono::microseconds(kDefault);
    // "0" turns spinning off and "2000000" is cut to 1000000, while "-1" and "50x" have already
    // fallen back to 50.
    return std::chrono::microseconds(std::min(value, kMost));
  }();
  return spin;
}

}  // namespace opend
