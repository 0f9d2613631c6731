// SPDX-License-Identifier: Apache-2.0
// The byte stream under the packets: an owned socket descriptor, a wake-up
// pipe that interrupts a waiting reader, and whole-buffer sends with a time
// limit. Shared by the SDK and the brokers that speak to it; POSIX only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace opend {

// Owns one file descriptor; closes it on destruction. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// The text of an errno value, e.g. "Connection refused". Thread-safe.
std::string errno_text(int err);

// Makes `fd` non-blocking and close-on-exec. False (errno set) on failure.
bool prepare_socket(int fd);

// A pipe whose write end any thread pokes to wake a thread waiting in
// wait_readable. Wakes are not counted: one drain() clears them all.
class WakePipe {
 public:
  // Throws std::system_error when the pipe cannot be made.
  WakePipe();
  // Any thread.
  void wake() const;
  // The waiting thread, after a wake.
  void drain() const;
  int read_fd() const { return read_.get(); }

 private:
  Fd read_;
  Fd write_;
};

enum class Readiness { DATA, WAKE };
// Blocks until `fd` is readable (or hung up) or `wake` was poked. A wake
// wins when both are ready. With a `spin`, it first asks without sleeping
// for up to that long: a thread that sleeps pays the scheduler's wake-up
// (tens of microseconds, more on a virtual machine) when the data comes.
Readiness wait_readable(int fd, const WakePipe& wake,
                        std::chrono::microseconds spin = {});
// The same, giving up at `deadline`: no value once it has passed, even
// with bytes waiting (a spin still asks until it ends).
std::optional<Readiness> wait_readable_until(
    int fd, const WakePipe& wake, std::chrono::steady_clock::time_point deadline,
    std::chrono::microseconds spin = {});

// How long the SDK's receiving thread keeps asking for the next packet
// before it sleeps: pushes come in bursts (a market step of many codes),
// and a thread that slept between two of them pays the scheduler's wake-up
// on each. FUTU_SDK_RECV_SPIN_US sets it in microseconds (0 to 1000000; 50
// when unset or unreadable); a deployment that gives the receiving thread
// a core of its own sets it above the gap between bursts, so that even a
// burst's first push finds the thread awake. Read once. Any thread; the
// benchmarks' floors wait by the same setting.
std::chrono::microseconds receive_spin();

// Sends all of `bytes` on the non-blocking socket `fd`, waiting for room
// until `deadline`. False (errno set; ETIMEDOUT on the deadline) when not
// everything was sent, which leaves the stream unusable.
bool send_all(int fd, std::string_view bytes,
              std::chrono::steady_clock::time_point deadline);

}  // namespace opend
