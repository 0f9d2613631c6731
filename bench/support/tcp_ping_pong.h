// The physical floor of the loopback figures: a raw TCP ping-pong on
// 127.0.0.1 between two threads of this process, with blocking sockets and
// TCP_NODELAY, as the SDK's connections use. No packets, no decoding.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "samples.h"

namespace bench {

// Round trips of `out_bytes` sent and `back_bytes` answered, `count` of them
// after a warm-up, in microseconds, each after `idle` with the connection
// quiet (zero: back to back). Throws std::system_error when a socket call
// fails. Caller's thread (the answering side runs on its own).
Samples tcp_round_trips(size_t out_bytes, size_t back_bytes, int count,
                        std::chrono::microseconds idle = {});

// One way, `count` times after `idle`, the way the first push of a market
// step meets the SDK's receiving thread once its spin has run out: a writer
// on `writer_cpus` (the broker's; any of the caller's when empty) reads the
// clock, puts it into a packet of `packet_bytes` (at least 8) and writes it;
// the calling thread sleeps in poll on the socket and a wake-up pipe, as
// the receiving thread does, reads the packet and reads the clock again.
// Microseconds. Throws std::system_error when a socket call fails.
// Caller's thread.
Samples tcp_one_way_after_idle(size_t packet_bytes, int count, std::chrono::microseconds idle,
                               const std::vector<int>& writer_cpus);

// Packets of `packet_bytes` that one loopback connection carries a second
// when the writer sends `count` of them as fast as the reader takes them.
// Throws std::system_error when a socket call fails.
double tcp_packets_per_second(size_t packet_bytes, int count);

}  // namespace bench
