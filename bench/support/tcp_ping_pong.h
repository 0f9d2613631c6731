// The physical floor of the loopback figures: a raw TCP ping-pong on
// 127.0.0.1 between two threads of this process, with blocking sockets and
// TCP_NODELAY, as the SDK's connections use. No framing, no decoding.
#pragma once

#include <chrono>
#include <cstddef>

#include "samples.h"

namespace bench {

// Round trips of `out_bytes` sent and `back_bytes` answered, `count` of them
// after a warm-up, in microseconds, each after `idle` with the connection
// quiet (zero: back to back). Throws std::system_error when a socket call
// fails. Caller's thread (the answering side runs on its own).
Samples tcp_round_trips(size_t out_bytes, size_t back_bytes, int count,
                        std::chrono::microseconds idle = {});

// Frames of `frame_bytes` that one loopback connection carries a second
// when the writer sends `count` of them as fast as the reader takes them.
// Throws std::system_error when a socket call fails.
double tcp_frames_per_second(size_t frame_bytes, int count);

}  // namespace bench
