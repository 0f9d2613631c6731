// SPDX-License-Identifier: Apache-2.0
#include "tcp_ping_pong.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cpus.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet.h"
#include "futu_opend/transport.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called straight after the failed call, before anything else can
// change errno.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Without TCP_NODELAY the kernel may hold back a small write until earlier data is acknowledged,
// and that delay would show up in the latencies.
void no_delay(int fd) {
  int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    fail("setsockopt");
  }
}

// Both ends of one loopback TCP connection.
struct Pair {
  opend::Fd near;
  opend::Fd far;
};

// Binds to port 0, so the kernel picks a free port, and getsockname writes that port back into
// `addr` for the connect. One thread can do both ends because the kernel completes the connection
// into the listen queue before accept4 is called. The listener closes on return; the accepted
// connection does not depend on it.
Pair connected_pair() {
  opend::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("listen");
  }
  Pair pair{opend::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), {}};
  if (!pair.near.valid() ||
      ::connect(pair.near.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    fail("connect");
  }
  pair.far = opend::Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!pair.far.valid()) fail("accept");
  no_delay(pair.near.get());
  no_delay(pair.far.get());
  return pair;
}

// Waits for the socket as `waiting` says: nothing for a blocking read,
// else poll as the SDK does.
void wait_for(int fd, const Waiting& waiting, const opend::WakePipe& wake) {
  if (waiting.polls) opend::wait_readable(fd, wake, waiting.spin);
}

// Up to `n` bytes, waiting as `waiting` says; 0 when the peer closed.
size_t receive_some(int fd, char* into, size_t n, const Waiting& waiting,
                    const opend::WakePipe& wake) {
  for (;;) {
    wait_for(fd, waiting, wake);
    // A polling end reads with MSG_DONTWAIT, so a wake-up without data gives EAGAIN and goes round
    // to wait again instead of sleeping in recv. A blocking end passes no flag and sleeps here.
    const ssize_t got = ::recv(fd, into, n, waiting.polls ? MSG_DONTWAIT : 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    fail("recv");
  }
}

// False when the peer closed before `n` bytes came.
bool read_exactly(int fd, char* into, size_t n, const Waiting& waiting,
                  const opend::WakePipe& wake) {
  // TCP keeps no message boundaries, so one message may arrive in several pieces. With `n` 0 this
  // returns true without touching the socket.
  while (n > 0) {
    const size_t got = receive_some(fd, into, n, waiting, wake);
    if (got == 0) return false;
    into += got;
    n -= got;
  }
  return true;
}

// write may take only part of the bytes, so the rest is offered again until all are handed to the
// kernel.
void write_all(int fd, const char* from, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, from, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    from += put;
    n -= static_cast<size_t>(put);
  }
}

// Busy until `until`: the simulated broker spends the gap between two
// frames encoding the next one, it does not sleep.
void busy_until(Clock::time_point until) {
  // Returns at once when `until` has already passed, as it has for the first frame of a step.
  while (Clock::now() < until) {
  }
}

// Overwrites the first 8 bytes, so the frame must hold at least that many. Writer and reader share
// one process, so the native byte order and the same steady clock serve both ends.
void put_stamp(std::vector<char>& frame) {
  const int64_t now_ns = steady_now_ns();
  std::memcpy(frame.data(), &now_ns, sizeof now_ns);
}

// Copied rather than read through a pointer cast, because a frame can start at any offset in the
// read buffer, aligned or not.
int64_t stamp_of(const char* frame) {
  int64_t ns;
  std::memcpy(&ns, frame, sizeof ns);
  return ns;
}

// What a reader reads at most at once, as the SDK's packet reader does.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

Samples tcp_round_trips(size_t out_bytes, size_t back_bytes, int count, Waiting near,
                        Waiting far, const std::vector<int>& far_cpus) {
  Pair pair = connected_pair();
  // The thread borrows the descriptor and refers to `far_cpus`; both outlive it because it is
  // joined before this function returns.
  std::thread answerer([fd = pair.far.get(), out_bytes, back_bytes, far, &far_cpus] {
    pin_calling_thread(far_cpus);
    const opend::WakePipe wake;
    std::vector<char> in(out_bytes), out(back_bytes, 'b');
    while (read_exactly(fd, in.data(), in.size(), far, wake)) {
      write_all(fd, out.data(), out.size());
    }
  });
  const opend::WakePipe wake;
  std::vector<char> out(out_bytes, 'a'), in(back_bytes);
  // A tenth of the count plus ten, so even a small run warms up: 200 samples follow 30 untimed
  // round trips.
  const int warm_up = count / 10 + 10;
  Samples round_trips(static_cast<size_t>(count));
  for (int i = 0; i < warm_up + count; ++i) {
    const auto sent = Clock::now();
    write_all(pair.near.get(), out.data(), out.size());
    read_exactly(pair.near.get(), in.data(), in.size(), near, wake);
    const std::chrono::duration<double, std::micro> took = Clock::now() - sent;
    if (i >= warm_up) round_trips.add(took.count());
  }
  ::shutdown(pair.near.get(), SHUT_WR);
  // The shutdown above ends the answerer's read_exactly with false and so its loop. Without it the
  // join would wait for ever.
  answerer.join();
  return round_trips;
}

namespace {

// The stream of `shape`, read by the calling thread where it runs.
Samples read_stream(const StreamShape& shape, Waiting reader) {
  Pair pair = connected_pair();
  std::vector<std::vector<char>> frames;
  size_t step_bytes = 0;
  // `frame_bytes` sets how many frames a step has, even where packets supply the bytes. Packets
  // shorter than the 8-byte stamp are padded to hold it.
  for (size_t i = 0; i < shape.frame_bytes.size(); ++i) {
    if (i < shape.frame_packets.size()) {
      const std::string& packet = shape.frame_packets[i];
      frames.emplace_back(packet.begin(), packet.end());
      frames.back().resize(std::max<size_t>(packet.size(), sizeof(int64_t)));
    } else {
      frames.emplace_back(std::max<size_t>(shape.frame_bytes[i], sizeof(int64_t)), 'q');
    }
    step_bytes += frames.back().size();
  }
  const int steps = shape.steps + 1;  // the first warms up
  std::thread writer([fd = pair.far.get(), &frames, &shape, steps, step_bytes] {
    pin_calling_thread(shape.writer_cpus);
    std::vector<char> whole(step_bytes);
    const auto first = Clock::now() + shape.period;
    for (int step = 0; step < steps; ++step) {
      // Each step is due at a fixed point counted from `first`, so time spent writing does not add
      // up over the run. With a period of 10 ms, step 3 is due 30 ms after `first`, however long
      // steps 0 to 2 took.
      std::this_thread::sleep_until(first + step * shape.period);
      if (shape.one_write) {
        size_t at = 0;
        for (auto& frame : frames) {
          // Each frame is stamped as it is copied, before the single write, so an early frame's
          // latency includes the copying of those after it.
          put_stamp(frame);
          std::memcpy(whole.data() + at, frame.data(), frame.size());
          at += frame.size();
        }
        write_all(fd, whole.data(), whole.size());
        continue;
      }
      auto next = Clock::now();
      for (auto& frame : frames) {
        busy_until(next);
        put_stamp(frame);
        write_all(fd, frame.data(), frame.size());
        // The gap runs from the end of this write, not from its start.
        next = Clock::now() + shape.gap;
      }
    }
  });
  const opend::WakePipe wake;
  // After cutting, what is left over is less than one frame and so less than a step. A full read
  // chunk therefore always fits behind it.
  std::vector<char> buffer(kReadChunk + step_bytes);
  size_t held = 0;   // bytes in buffer not yet cut into frames
  size_t frame = 0;  // the next frame's position in its step
  int step = 0;
  size_t timed_per_step = 0;
  // `timed` must have an entry for each frame, as it is indexed by frame number here and in the
  // loop below.
  for (size_t i = 0; i < frames.size(); ++i) timed_per_step += shape.timed[i] ? 1 : 0;
  Samples one_way(timed_per_step * static_cast<size_t>(shape.steps));
  while (step < steps) {
    const size_t got = receive_some(pair.near.get(), buffer.data() + held, kReadChunk, reader,
                                    wake);
    if (got == 0) break;
    // Frames completed by the same read share this arrival time, unless `on_frame` is set.
    int64_t seen_ns = steady_now_ns();
    held += got;
    size_t used = 0;
    while (step < steps && held - used >= frames[frame].size()) {
      if (shape.on_frame) {
        shape.on_frame(frame, std::string_view(buffer.data() + used, frames[frame].size()));
        // Taken again after the work, so a sample includes the frame's own work and that of frames
        // cut before it from the same read.
        seen_ns = steady_now_ns();
      }
      // Step 0 is the warm-up and gives no samples. The difference is in nanoseconds, hence the
      // division by 1000.
      if (step > 0 && shape.timed[frame]) {
        one_way.add(static_cast<double>(seen_ns - stamp_of(buffer.data() + used)) / 1000.0);
      }
      used += frames[frame].size();
      if (++frame == frames.size()) {
        frame = 0;
        ++step;
      }
    }
    // Moves the unfinished frame to the front, where the next read continues it. With 1000 bytes
    // held and frames of 300, three are cut and the last 100 bytes move. The ranges may overlap,
    // hence memmove.
    std::memmove(buffer.data(), buffer.data() + used, held - used);
    held -= used;
  }
  writer.join();
  return one_way;
}

}  // namespace

Samples tcp_stream_latency(const StreamShape& shape, Waiting reader) {
  // Notes the CPUs before the thread is pinned and gives them back on leaving, also when
  // read_stream throws.
  struct Unpin {
    const std::vector<int> cpus = allowed_cpus();
    ~Unpin() { pin_calling_thread(cpus); }
  } unpin;
  pin_calling_thread(shape.reader_cpus);
  return read_stream(shape, reader);
}

BurstArrivals tcp_burst_arrivals(size_t bytes, int count, std::chrono::microseconds idle,
                                 Waiting reader, const std::vector<int>& writer_cpus) {
  Pair pair = connected_pair();
  const size_t size = std::max<size_t>(bytes, sizeof(int64_t));
  std::thread writer([fd = pair.far.get(), size, count, idle, &writer_cpus] {
    pin_calling_thread(writer_cpus);
    std::vector<char> burst(size, 'q');
    for (int i = 0; i < count + 1; ++i) {  // the first warms up
      std::this_thread::sleep_for(idle);
      put_stamp(burst);
      write_all(fd, burst.data(), burst.size());
    }
  });
  const opend::WakePipe wake;
  std::vector<char> in(size);
  BurstArrivals arrivals{Samples(static_cast<size_t>(count)), Samples(static_cast<size_t>(count))};
  for (int i = 0; i < count + 1; ++i) {
    size_t have = 0;
    int64_t first_ns = 0;
    while (have < size) {
      // Never asks for more than the rest of this burst, so bytes of the next one cannot be mixed
      // in.
      const size_t got = receive_some(pair.near.get(), in.data() + have,
                                      std::min(kReadChunk, size - have), reader, wake);
      if (got == 0) fail("recv");
      // Taken after the first read only. When one read brings the whole burst, both figures come
      // out nearly equal.
      if (have == 0) first_ns = steady_now_ns();
      have += got;
    }
    const int64_t last_ns = steady_now_ns();
    if (i == 0) continue;
    // Read only now, because the first read might have brought fewer than the stamp's 8 bytes.
    const int64_t sent_ns = stamp_of(in.data());
    arrivals.first_bytes.add(static_cast<double>(first_ns - sent_ns) / 1000.0);
    arrivals.last_byte.add(static_cast<double>(last_ns - sent_ns) / 1000.0);
  }
  writer.join();
  return arrivals;
}

Samples tcp_page_transfers(size_t request_bytes, const std::vector<std::string>& pages,
                           int count, Waiting near, Waiting far,
                           const std::vector<int>& far_cpus, const PageWork& on_page) {
  Pair pair = connected_pair();
  // The server works on its own copy of the pages, since it writes into them while the calling
  // thread reads the sizes of the originals.
  std::thread server([fd = pair.far.get(), request_bytes, held = pages, far, &far_cpus]() mutable {
    pin_calling_thread(far_cpus);
    const opend::WakePipe wake;
    std::vector<char> request(request_bytes);
    // A request carries no page number: the server answers in order and starts again after the
    // last page, so the client must ask for all pages in order in every round.
    for (size_t next = 0; read_exactly(fd, request.data(), request.size(), far, wake);
         next = (next + 1) % held.size()) {
      std::string& page = held[next];
      // The digest covers what follows the header. A page too short to have a header is sent as it
      // is.
      if (page.size() >= opend::kHeaderSize) {
        constexpr size_t kSha1At = 16;  // the header's SHA1 of the body
        const opend::Sha1 sha1 = opend::sha1(std::string_view(page).substr(opend::kHeaderSize));
        std::memcpy(page.data() + kSha1At, sha1.data(), sha1.size());
      }
      write_all(fd, page.data(), page.size());
    }
  });
  const opend::WakePipe wake;
  const std::vector<char> request(request_bytes, 'r');
  size_t largest = 0;
  for (const std::string& page : pages) largest = std::max(largest, page.size());
  // One buffer of the largest page's size serves all pages, so the bytes given to `on_page` are
  // overwritten by the next page.
  std::vector<char> in(largest);
  constexpr int kWarmUp = 2;
  Samples transfers(static_cast<size_t>(count));
  for (int i = 0; i < kWarmUp + count; ++i) {
    const auto asked = Clock::now();
    for (size_t page = 0; page < pages.size(); ++page) {
      write_all(pair.near.get(), request.data(), request.size());
      read_exactly(pair.near.get(), in.data(), pages[page].size(), near, wake);
      if (on_page) on_page(page, std::string_view(in.data(), pages[page].size()));
    }
    const std::chrono::duration<double, std::micro> took = Clock::now() - asked;
    if (i >= kWarmUp) transfers.add(took.count());
  }
  ::shutdown(pair.near.get(), SHUT_WR);
  // As with the round trips, the shutdown above is what ends the server's loop.
  server.join();
  return transfers;
}

double tcp_packets_per_second(size_t packet_bytes, int count) {
  Pair pair = connected_pair();
  const size_t total = packet_bytes * static_cast<size_t>(count);
  // Started before the writer thread exists, so the time includes starting it but misses none of
  // its writes.
  const auto started = Clock::now();
  std::thread writer([fd = pair.near.get(), packet_bytes, count] {
    // Whole packets in batches, as a broker flushing its queue writes them.
    constexpr int kBatch = 64;
    const std::vector<char> batch(packet_bytes * kBatch, 'q');
    for (int sent = 0; sent < count; sent += kBatch) {
      // The last batch may be short: 100 packets go out as 64 and then 36.
      const int packets = std::min(kBatch, count - sent);
      write_all(fd, batch.data(), packet_bytes * static_cast<size_t>(packets));
    }
  });
  std::vector<char> in(1 << 16);
  // Only bytes are counted, since packet boundaries do not matter for the rate. The loop ends once
  // the writer's whole total has arrived.
  for (size_t got = 0; got < total;) {
    const ssize_t n = ::read(pair.far.get(), in.data(), in.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      writer.join();
      fail("read");
    }
    got += static_cast<size_t>(n);
  }
  const std::chrono::duration<double> took = Clock::now() - started;
  writer.join();
  return count / took.count();
}

}  // namespace bench
