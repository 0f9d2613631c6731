// SPDX-License-Identifier: Apache-2.0
#include "server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "futu_opend/digest.h"
#include "wait.h"
#include "websocket_connection.h"

namespace sim_broker {
namespace {

// Listens on the API port and, if asked, on a loopback WebSocket port, and runs one client object
// for each accepted connection. The acceptor thread waits on both listeners and two wake-up
// descriptors, one for stopping and one that clients wake to have finished ones removed; a second
// thread steps the broker at the push rate. `mu_` guards the list of clients, the stop flag and
// the restart deadline, and is released before clients are joined or hung up. The constructor
// binds the ports, start() launches the threads, and stop() joins them before it joins the
// clients.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Parses without a name lookup, so it can't block on DNS. "localhost" is replaced first because a
// numeric-only lookup would reject it; any other name gives no value.
std::optional<Address> numeric_address(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  std::string name = host == "localhost" ? "127.0.0.1" : host;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  Address a;
  std::memcpy(&a.storage, found->ai_addr, found->ai_addrlen);
  a.length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return a;
}

// An address of another family comes out as "?:0".
std::string peer_text(const sockaddr_storage& s) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (s.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(s);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
  } else if (s.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(s);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Reads errno, so it must be called straight after the call that failed.
[[noreturn]] void fail(const std::string& address, const char* what) {
  throw std::runtime_error("cannot listen on " + address + ": " + what + ": " +
                           opend::errno_text(errno));
}

struct Listening {
  opend::Fd fd;
  int port = 0;
};

// With port 0 the system picks a free port, which is why the port is read back from the bound
// socket instead of copied from the argument. Throws on failure, and the Fd then closes the
// socket.
Listening listen_on(const std::string& host, int port) {
  std::string address = host + ":" + std::to_string(port);
  std::optional<Address> a = numeric_address(host, port);
  if (!a) {
    throw std::runtime_error("cannot listen on " + address + ": not a numeric address");
  }
  Listening l{opend::Fd(::socket(a->storage.ss_family, SOCK_STREAM, 0))};
  if (!l.fd.valid()) fail(address, "socket");
  int on = 1;
  ::setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&a->storage), a->length) != 0) {
    fail(address, "bind");
  }
  if (::listen(l.fd.get(), 64) != 0) fail(address, "listen");
  if (!opend::prepare_socket(l.fd.get())) fail(address, "fcntl");
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
  l.port = bound.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
  return l;
}

}  // namespace

// True for the whole 127 block in IPv4 but only for ::1 in IPv6. A host name other than
// "localhost" is not resolved and gives false.
bool is_loopback_host(const std::string& host) {
  std::optional<Address> a = numeric_address(host, 0);
  if (!a) return false;
  if (a->storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a->storage);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a->storage);
  return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
}

// Both ports are bound here, so a bad address or a port in use throws before any thread exists,
// and clients can already queue up before start().
Server::Server(Broker& broker, const std::string& host, int port, EventLog log,
               ServerOptions options, const WebSocketSide& websocket)
    : broker_(broker),
      log_(std::move(log)),
      options_(options),
      websocket_gate_(std::make_shared<WebSocketGate>(websocket.key, websocket.origins)) {
  Listening api = listen_on(host, port);
  listener_ = std::move(api.fd);
  port_ = api.port;
  if (websocket.port) {
    // The WebSocket side carries no encryption: loopback only, whatever
    // the API port's host.
    Listening ws = listen_on("127.0.0.1", *websocket.port);
    websocket_listener_ = std::move(ws.fd);
    websocket_port_ = ws.port;
  }
}

Server::~Server() { stop(); }

// `push_rate` is in steps per second and must be above zero, as the clock divides by it.
void Server::start(double push_rate) {
  acceptor_ = std::thread([this] { accept_loop(); });
  clock_ = std::thread([this, push_rate] { clock_loop(push_rate); });
}

// Later calls return at once, so the destructor may follow an explicit stop(). The acceptor is
// joined before the list is taken, or it could still add a client that nobody would join.
void Server::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    stopping_cv_.notify_all();
  }
  stop_.wake();
  if (acceptor_.joinable()) acceptor_.join();
  if (clock_.joinable()) clock_.join();
  std::vector<std::shared_ptr<Client>> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  for (auto& c : connections) c->stop_and_join();
}

void Server::accept_loop() {
  for (;;) {
    // Without a WebSocket side its descriptor is -1, which poll passes over.
    std::optional<size_t> ready = wait_any(
        {stop_.read_fd(), reap_.read_fd(), listener_.get(), websocket_listener_.get()},
        std::nullopt);
    if (!ready || *ready == 0) break;
    if (*ready == 1) {
      // Drained before the clients are looked at: one that finishes in between wakes the loop
      // again and is not missed.
      reap_.drain();
      reap_finished();
    } else {
      const bool websocket = *ready == 3;
      if (!accept_one(websocket ? websocket_listener_.get() : listener_.get(), websocket) &&
          !wait_for_descriptors()) {
        break;
      }
    }
  }
}

// Without the wait, a listener that stays readable while accept fails
// would keep this thread spinning on a full core.
bool Server::wait_for_descriptors() {
  // Logged once per shortage; the next successful accept clears the flag.
  if (!out_of_descriptors_ && log_) {
    log_("connections wait to be accepted: the process has no file descriptor left "
         "(is --max-connections above what its descriptor limit allows?)");
  }
  out_of_descriptors_ = true;
  // The listeners are left out, since they stay readable throughout. A finished client ends the
  // wait early, because removing it may free a descriptor; otherwise accept is tried again after
  // 100 ms.
  const auto ready = wait_any({stop_.read_fd(), reap_.read_fd()},
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  if (ready == 0u) return false;
  if (ready == 1u) {
    reap_.drain();
    reap_finished();
  }
  return true;
}

// False only when the process or system lacks descriptors or memory, which makes the caller pause.
// A refused connection counts as handled and gives true; its `fd` closes on return.
bool Server::accept_one(int listener, bool websocket) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  const int taken = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  // Saved at once, before a later call can change errno.
  const int error = errno;
  opend::Fd fd(taken);
  if (!fd.valid()) {
    // Otherwise the client gave up already, or EAGAIN.
    return error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM;
  }
  out_of_descriptors_ = false;
  opend::prepare_socket(fd.get());
  int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Finished clients go first, so that they don't count towards max_connections.
  reap_finished();
  std::lock_guard lock(mu_);
  if (stopping_) return true;
  if (std::chrono::steady_clock::now() < restarting_until_) {
    if (log_) log_("connection from " + peer_text(peer) + " refused: the broker is restarting");
    return true;
  }
  if (connections_.size() >= options_.max_connections) {
    if (log_) {
      log_(std::string(websocket ? "websocket " : "") + "connection from " + peer_text(peer) +
           " refused: " +
           std::to_string(connections_.size()) + " connections are open, the most allowed");
    }
    return true;  // closing fd ends the client's stream
  }
  std::shared_ptr<Client> connection;
  if (websocket) {
    connection = std::make_shared<WebSocketConnection>(std::move(fd), peer_text(peer), broker_,
                                                       stop_, log_, options_.connection,
                                                       websocket_gate_, [this] { reap_.wake(); });
  } else {
    connection = std::make_shared<Connection>(std::move(fd), peer_text(peer), broker_, stop_,
                                              log_, options_.connection, options_.rsa_key,
                                              [this] { reap_.wake(); });
  }
  connections_.push_back(connection);
  // Started while `mu_` is held, so restart() can't find a client in the list that has not been
  // started.
  connection->start();
  return true;
}

// Moves the finished clients out under the lock and joins them after it is released, so a slow
// join holds up neither stop() nor restart().
void Server::reap_finished() {
  std::vector<std::shared_ptr<Client>> done;
  {
    std::lock_guard lock(mu_);
    auto it = std::partition(connections_.begin(), connections_.end(),
                             [](const auto& c) { return !c->finished(); });
    done.assign(std::make_move_iterator(it), std::make_move_iterator(connections_.end()));
    connections_.erase(it, connections_.end());
  }
  for (auto& c : done) c->stop_and_join();
}

// Steps on a fixed schedule; each step moves the market by one period, so
// that the prices depend on the number of steps and not on timing. After a
// stall of more than a second the schedule starts afresh instead of
// catching up in a burst.
void Server::clock_loop(double push_rate) {
  using Clock = std::chrono::steady_clock;
  // A rate of 4 gives a period of 250 ms and a `dt` of 0.25.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / push_rate));
  const double dt = 1.0 / push_rate;
  auto next = Clock::now() + period;
  std::unique_lock lock(mu_);
  // A timeout with `stopping_` still false gives false and runs a step; stop() ends the wait early
  // and the loop with it.
  while (!stopping_cv_.wait_until(lock, next, [this] { return stopping_; })) {
    lock.unlock();
    broker_.step(dt, Now::read());
    lock.lock();
    next += period;
    auto now = Clock::now();
    // With a 250 ms period, a step due at 0 s that ends at 2 s leaves `next` at 0.25 s, 1.75 s
    // behind, so it moves to 2.25 s. Had it ended at 0.9 s, the lag of 0.65 s would be made up by
    // steps without a wait.
    if (now - next > std::chrono::seconds(1)) next = now + period;
  }
}

// The deadline is set and the list copied under one lock, so a connection is either in the copy
// and hung up, or accepted later and refused until the pause is over. The copied pointers keep
// clients alive even if the acceptor removes them meanwhile.
void Server::restart(std::chrono::milliseconds pause) {
  std::vector<std::shared_ptr<Client>> open;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    restarting_until_ = std::chrono::steady_clock::now() + pause;
    open = connections_;
  }
  if (log_) {
    log_("restarting: every connection dropped and the unlock forgotten; new connections are "
         "closed for " + std::to_string(pause.count()) + " ms");
  }
  for (const auto& connection : open) connection->hang_up("the broker restarts");
  broker_.forget_unlock();
}

}  // namespace sim_broker
