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
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cpus.h"
#include "futu_opend/transport.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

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

// False when the peer closed before `n` bytes came.
bool read_exactly(int fd, char* into, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, into, n);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read");
    }
    into += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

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

}  // namespace

Samples tcp_round_trips(size_t out_bytes, size_t back_bytes, int count,
                        std::chrono::microseconds idle) {
  Pair pair = connected_pair();
  std::thread answerer([fd = pair.far.get(), out_bytes, back_bytes] {
    std::vector<char> in(out_bytes), out(back_bytes, 'b');
    while (read_exactly(fd, in.data(), in.size())) {
      write_all(fd, out.data(), out.size());
    }
  });
  std::vector<char> out(out_bytes, 'a'), in(back_bytes);
  const int warm_up = idle.count() > 0 ? 1 : count / 10 + 10;
  Samples round_trips(static_cast<size_t>(count));
  for (int i = 0; i < warm_up + count; ++i) {
    if (idle.count() > 0) std::this_thread::sleep_for(idle);
    const auto sent = Clock::now();
    write_all(pair.near.get(), out.data(), out.size());
    read_exactly(pair.near.get(), in.data(), in.size());
    const std::chrono::duration<double, std::micro> took = Clock::now() - sent;
    if (i >= warm_up) round_trips.add(took.count());
  }
  ::shutdown(pair.near.get(), SHUT_WR);
  answerer.join();
  return round_trips;
}

Samples tcp_one_way_after_idle(size_t packet_bytes, int count, std::chrono::microseconds idle,
                               const std::vector<int>& writer_cpus) {
  Pair pair = connected_pair();
  const size_t bytes = std::max<size_t>(packet_bytes, sizeof(int64_t));
  std::thread writer([fd = pair.far.get(), bytes, count, idle, &writer_cpus] {
    pin_calling_thread(writer_cpus);
    std::vector<char> packet(bytes, 'q');
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_for(idle);
      const int64_t sent_ns = steady_now_ns();
      std::memcpy(packet.data(), &sent_ns, sizeof sent_ns);
      write_all(fd, packet.data(), packet.size());
    }
  });
  const opend::WakePipe wake;
  std::vector<char> in(bytes);
  Samples one_way(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    opend::wait_readable(pair.near.get(), wake);
    if (!read_exactly(pair.near.get(), in.data(), in.size())) break;
    const int64_t seen_ns = steady_now_ns();
    int64_t sent_ns;
    std::memcpy(&sent_ns, in.data(), sizeof sent_ns);
    one_way.add(static_cast<double>(seen_ns - sent_ns) / 1000.0);
  }
  writer.join();
  return one_way;
}

double tcp_packets_per_second(size_t packet_bytes, int count) {
  Pair pair = connected_pair();
  const size_t total = packet_bytes * static_cast<size_t>(count);
  const auto started = Clock::now();
  std::thread writer([fd = pair.near.get(), packet_bytes, count] {
    // Whole packets in batches, as a broker flushing its queue writes them.
    constexpr int kBatch = 64;
    const std::vector<char> batch(packet_bytes * kBatch, 'q');
    for (int sent = 0; sent < count; sent += kBatch) {
      const int packets = std::min(kBatch, count - sent);
      write_all(fd, batch.data(), packet_bytes * static_cast<size_t>(packets));
    }
  });
  std::vector<char> in(1 << 16);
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
