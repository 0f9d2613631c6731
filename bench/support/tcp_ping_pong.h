// SPDX-License-Identifier: Apache-2.0
// The physical floors of the loopback figures: raw TCP on 127.0.0.1
// between two threads of this process, with TCP_NODELAY as the SDK's
// connections use. No packets, no decoding, no SHA1.
//
// A floor waits for its bytes the way the path it stands beside does: a
// thread asleep in read() or poll() pays the scheduler's wake-up when the
// bytes come (tens of microseconds on a virtual machine), a thread that
// polls does not, so a floor that sleeps where the path polls is no floor.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "samples.h"

namespace bench {

// How one end of a raw connection waits for its bytes.
struct Waiting {
  // Asleep in read() until bytes come.
  static Waiting blocking() { return {false, {}}; }
  // As the SDK's threads wait (opend::wait_readable): asks poll without
  // sleeping for `spin`, then sleeps in poll; then reads without blocking.
  static Waiting polling(std::chrono::microseconds spin) { return {true, spin}; }

  bool polls = false;
  std::chrono::microseconds spin{0};
};

// Round trips of `out_bytes` sent and `back_bytes` answered, back to back,
// `count` of them after a warm-up, in microseconds. The near end (the
// caller's thread, on the caller's CPUs) waits for each answer as `near`
// says, the far end (on `far_cpus`, the simulated broker's; the caller's
// when empty) for each request as `far` says. Throws std::system_error when
// a socket call fails. Caller's thread.
Samples tcp_round_trips(size_t out_bytes, size_t back_bytes, int count, Waiting near,
                        Waiting far, const std::vector<int>& far_cpus);

// A stream shaped like the simulated broker's market steps: every `period`
// a step of frames of `frame_bytes` (in order; each at least 8 bytes),
// written one frame per write, `gap` apart, or the whole step in one write
// (`one_write`), by a writer on `writer_cpus` that puts the steady clock
// into each frame just before its write.
struct StreamShape {
  std::vector<size_t> frame_bytes;
  // The frames' bytes, when a reader's work needs them (else filler of
  // frame_bytes; given, their sizes are the frames'); the writer's stamp
  // overwrites their first 8 bytes.
  std::vector<std::string> frame_packets;
  // What the reader does with frame i of a step once all of it is there,
  // before its time is taken; nothing when empty.
  std::function<void(size_t frame, std::string_view bytes)> on_frame;
  std::vector<bool> timed;  // per frame: whether its latency is a sample
  std::chrono::nanoseconds gap{0};
  bool one_write = false;
  std::chrono::microseconds period{10000};
  int steps = 0;  // after one step of warm-up
  std::vector<int> writer_cpus;
  // Where the reader runs (the calling thread's CPUs when empty): the path's
  // receiving thread's CPU, since two virtual CPUs can be as far apart as
  // the host puts them.
  std::vector<int> reader_cpus;
};

// One way from each timed frame's stamp to the moment the reader (the
// calling thread, on `shape.reader_cpus` for the while, waiting as
// `reader` says and reading up to 64 KiB at a time, as the SDK's packet
// reader does) has all of its bytes.
// Microseconds. Throws std::system_error when a socket call fails.
// Caller's thread.
Samples tcp_stream_latency(const StreamShape& shape, Waiting reader);

// A market step written at once: `bytes` in one write by a writer on
// `writer_cpus`, `count` times after `idle`; the time from just before the
// write until the reader (the calling thread, waiting as `reader` says) has
// the first bytes of it, and until it has the last. Microseconds. Throws
// std::system_error when a socket call fails. Caller's thread.
struct BurstArrivals {
  Samples first_bytes;
  Samples last_byte;
};
BurstArrivals tcp_burst_arrivals(size_t bytes, int count, std::chrono::microseconds idle,
                                 Waiting reader, const std::vector<int>& writer_cpus);

// Pages asked for one after another: a request of `request_bytes`, then the
// packet `pages[i]` for page i, the far end on `far_cpus` holding every
// packet ready but for the SHA1 of its body, which it computes before each
// write as any OpenD must; the time from the first request until the
// reader (the calling thread, waiting as `near` says) has the last byte of
// the last page and done with it what `on_page` does (called with the
// page's number and bytes, when given), `count` times after a warm-up.
// Microseconds. Throws std::system_error when a socket call fails.
// Caller's thread.
using PageWork = std::function<void(size_t page, std::string_view bytes)>;
Samples tcp_page_transfers(size_t request_bytes, const std::vector<std::string>& pages,
                           int count, Waiting near, Waiting far,
                           const std::vector<int>& far_cpus, const PageWork& on_page = {});

// Packets of `packet_bytes` that one loopback connection carries a second
// when the writer sends `count` of them as fast as the reader takes them.
// Throws std::system_error when a socket call fails.
double tcp_packets_per_second(size_t packet_bytes, int count);

}  // namespace bench
