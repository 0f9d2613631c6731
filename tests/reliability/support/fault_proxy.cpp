// SPDX-License-Identifier: Apache-2.0
#include "fault_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>


namespace reliability {
namespace {

[[noreturn]] void system_failure(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A blocking connect on loopback is immediate; the socket is made
// non-blocking afterwards. An invalid Fd when the broker is not there.
opend::Fd connect_loopback(int port) {
  opend::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  sockaddr_in addr = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  if (!opend::prepare_socket(fd.get())) return {};
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Closes `fd` so that its peer sees a reset rather than an orderly end.
void close_with_reset(opend::Fd& fd) {
  if (!fd.valid()) return;
  linger abort_on_close{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  fd.reset();
}

// Appends what `fd` has ready to `input`; false at the end of the stream or
// on an error (a reset included).
bool read_ready(int fd, std::string& input) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      input.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Sends as much of `output` as fits; false on an error.
bool write_ready(int fd, std::string& output) {
  while (!output.empty()) {
    ssize_t n = ::send(fd, output.data(), output.size(), MSG_NOSIGNAL);
    if (n > 0) {
      output.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// Hands each whole packet at the front of `input` to `take` (header, body,
// the packet's bytes) and removes it. A header no peer may send ends the
// framing: false, and the bytes stay in `input`. Bodies are passed on as
// they are, their SHA1 unchecked: what a broker sends wrong is the
// client's to find.
template <class Take>
bool take_packets(std::string& input, Take take) {
  size_t used = 0;
  bool framed = true;
  for (;;) {
    std::string_view rest(input.data() + used, input.size() - used);
    std::optional<opend::PacketHeader> header;
    try {
      header = opend::decode_header(rest);
    } catch (const opend::PacketError&) {
      framed = false;
      break;
    }
    if (!header || rest.size() < opend::kHeaderSize + header->body_length) break;
    const size_t total = opend::kHeaderSize + header->body_length;
    take(*header, rest.substr(opend::kHeaderSize, header->body_length), rest.substr(0, total));
    used += total;
  }
  input.erase(0, used);
  return framed;
}

}  // namespace

struct FaultProxy::Link {
  uint64_t id = 0;
  opend::Fd client;
  opend::Fd broker;
  std::string from_client;
  std::string to_broker;
  std::string from_broker;
  std::string to_client;
  std::string held;      // whole packets kept back while holding
  bool silent = false;   // after a cut: the broker's bytes go nowhere
  bool unframed = false; // a stream that is no packets: copied raw
};

FaultProxy::FaultProxy(int broker_port, Tap tap)
    : broker_port_(broker_port), tap_(std::move(tap)) {
  listener_ = opend::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) system_failure("socket");
  sockaddr_in addr = loopback(0);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    system_failure("bind");
  }
  if (::listen(listener_.get(), 64) != 0) system_failure("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    system_failure("getsockname");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.wake();
  thread_.join();
}

void FaultProxy::hold_broker() {
  std::lock_guard lock(mu_);
  holding_ = true;
}

void FaultProxy::release_broker() {
  {
    std::lock_guard lock(mu_);
    holding_ = false;
  }
  wake_.wake();
}

void FaultProxy::cut_next_packet(uint64_t connection) {
  std::lock_guard lock(mu_);
  cut_armed_ = true;
  cut_connection_ = connection;
}

void FaultProxy::reset() {
  {
    std::lock_guard lock(mu_);
    reset_requested_ = true;
  }
  wake_.wake();
}

bool FaultProxy::wait_for_cut(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return cut_done_; });
}

void FaultProxy::run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake_.read_fd(), POLLIN, 0});
    fds.push_back({listener_.get(), POLLIN, 0});
    for (const auto& link : links_) {
      fds.push_back({link->client.get(),
                     static_cast<short>(POLLIN | (link->to_client.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({link->broker.get(),
                     static_cast<short>(POLLIN | (link->to_broker.empty() ? 0 : POLLOUT)), 0});
    }
    while (::poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
    }
    if (fds[0].revents) {
      wake_.drain();
      std::unique_lock lock(mu_);
      if (stopping_) return;
      if (std::exchange(reset_requested_, false)) {
        for (auto& link : links_) {
          close_with_reset(link->client);
          close_with_reset(link->broker);
        }
        links_.clear();
        continue;  // the descriptors polled are gone
      }
      if (!holding_) {
        for (auto& link : links_) link->to_client += std::exchange(link->held, {});
      }
    }
    if (fds[1].revents) accept_client();
    std::vector<std::unique_ptr<Link>> kept;
    for (size_t i = 0; i < links_.size(); ++i) {
      // Links accepted in this round were not polled yet.
      const size_t slot = 2 + 2 * i;
      const bool polled = slot + 1 < fds.size();
      if (!polled || pump(*links_[i], fds[slot].revents, fds[slot + 1].revents)) {
        kept.push_back(std::move(links_[i]));
      }
    }
    links_ = std::move(kept);
  }
}

void FaultProxy::accept_client() {
  opend::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!client.valid()) return;
  int one = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ++accepted_;
  opend::Fd broker = connect_loopback(broker_port_);
  if (!broker.valid()) return;  // no broker: the client sees its connection end
  auto link = std::make_unique<Link>();
  link->id = accepted_;
  link->client = std::move(client);
  link->broker = std::move(broker);
  links_.push_back(std::move(link));
}

bool FaultProxy::pump(Link& link, short client_events, short broker_events) {
  constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
  bool client_open = true;
  if (client_events & kReadable) {
    client_open = read_ready(link.client.get(), link.from_client);
    take_client_packets(link);
  }
  if (link.broker.valid() && (broker_events & kReadable)) {
    const bool broker_open = read_ready(link.broker.get(), link.from_broker);
    take_broker_packets(link);
    if (!broker_open) link.broker.reset();  // polled no more
  }
  if (link.broker.valid() && !write_ready(link.broker.get(), link.to_broker)) {
    link.broker.reset();
  }
  if (!write_ready(link.client.get(), link.to_client)) client_open = false;
  // A client that leaves takes its broker connection along; a broker that
  // leaves ends the client's once what it sent has been passed on.
  return client_open && (link.broker.valid() || !link.to_client.empty());
}

void FaultProxy::take_client_packets(Link& link) {
  if (!take_packets(link.from_client, [&](const auto&, std::string_view, std::string_view bytes) {
        link.to_broker.append(bytes);
      })) {
    link.to_broker += std::exchange(link.from_client, {});
  }
}

void FaultProxy::take_broker_packets(Link& link) {
  if (link.unframed) {
    if (!link.silent) link.to_client += std::exchange(link.from_broker, {});
    return;
  }
  std::unique_lock lock(mu_);
  const bool holding = holding_;
  lock.unlock();
  link.unframed = !take_packets(
      link.from_broker, [&](const opend::PacketHeader& header, std::string_view body,
                            std::string_view bytes) {
        if (tap_) tap_(link.id, header, body);
        if (link.silent) return;
        lock.lock();
        const bool cut = cut_armed_ && (cut_connection_ == 0 || cut_connection_ == link.id);
        if (cut) {
          cut_armed_ = false;
          cut_done_ = true;
          changed_.notify_all();
        }
        lock.unlock();
        if (cut) {
          link.to_client += link.held;
          link.held.clear();
          link.to_client.append(bytes.substr(0, bytes.size() / 2));
          link.silent = true;
        } else {
          (holding ? link.held : link.to_client).append(bytes);
        }
      });
  if (link.unframed && !link.silent) link.to_client += std::exchange(link.from_broker, {});
}

}  // namespace reliability
