// SPDX-License-Identifier: Apache-2.0
#include "connection.h"

#include <cxxabi.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <utility>

#include "decoding.h"
#include "encryption.h"
#include "futu/errors.h"
#include "heartbeat.h"
#include "invariant.h"
#include "packet_stream.h"
#include "push_queue.h"
#include "reconnection.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/protocol.h"
#include "futu_opend/transport.h"
#include "print_line.h"
#include "quote_split.h"
#include "replies_from_broker.h"
#include "requests.h"
#include "serials.h"

namespace futu::detail {

std::optional<PushKind> push_kind_of(uint32_t proto_id) {
  switch (proto_id) {
    case opend::kQotUpdateBasicQot: return PushKind::QUOTE;
    case opend::kQotUpdateOrderBook: return PushKind::ORDER_BOOK;
    case opend::kTrdUpdateOrder: return PushKind::ORDER;
    case opend::kTrdUpdateOrderFill: return PushKind::DEAL;
    default: return std::nullopt;
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a request asks for its answer before it sleeps on it.
constexpr std::chrono::microseconds kRequestSpin{200};

size_t handler_slot(PushKind kind) { return static_cast<size_t>(kind); }

// Which handler and which protocol, for the line a handler's failure gets.
std::string_view handler_name(PushKind kind) {
  switch (kind) {
    case PushKind::QUOTE: return "quote handler";
    case PushKind::ORDER_BOOK: return "order-book handler";
    case PushKind::ORDER: return "order handler";
    case PushKind::DEAL: return "deal handler";
  }
  return "handler";
}
std::string_view push_protocol(PushKind kind) {
  switch (kind) {
    case PushKind::QUOTE: return "Qot_UpdateBasicQot";
    case PushKind::ORDER_BOOK: return "Qot_UpdateOrderBook";
    case PushKind::ORDER: return "Trd_UpdateOrder";
    case PushKind::DEAL: return "Trd_UpdateOrderFill";
  }
  return "";
}

// "futu::KeyError: 0 (no such column, row or label)": the exception's
// type as the source names it, and its text.
std::string described(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
  std::string text = status == 0 && demangled ? demangled.get() : typeid(e).name();
  const std::string_view what = e.what();
  text += what.empty() ? std::string_view(" with no message") : std::string_view(": ");
  text += what;
  if (dynamic_cast<const KeyError*>(&e)) text += " (no such column, row or label)";
  return text;
}

int waited_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Completes a non-blocking connect by `deadline`; 0 or an errno value,
// ECANCELED when `wake` was poked (close()).
int finish_connect(int fd, const opend::WakePipe& wake, Clock::time_point deadline) {
  std::array<pollfd, 2> pfd{{{fd, POLLOUT, 0}, {wake.read_fd(), POLLIN, 0}}};
  int n;
  while ((n = ::poll(pfd.data(), pfd.size(), waited_ms(deadline))) < 0 && errno == EINTR) {
  }
  if (n == 0) return ETIMEDOUT;
  if (n < 0) return errno;
  if (pfd[1].revents) return ECANCELED;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// A connected non-blocking socket, or an invalid one and `error` set.
opend::Fd connect_to(const ConnectArgs& args, const opend::WakePipe& wake,
                     std::chrono::milliseconds limit, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(args.host.c_str(), std::to_string(args.port).c_str(), &hints, &found);
  if (rc != 0) {
    error = ::gai_strerror(rc);
    return {};
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  auto deadline = Clock::now() + limit;
  int err = ECONNREFUSED;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    opend::Fd fd(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (!fd.valid() || !opend::prepare_socket(fd.get())) {
      err = errno;
      continue;
    }
    err = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) err = finish_connect(fd.get(), wake, deadline);
    if (err == ECANCELED) break;
    if (err == 0) {
      int one = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
  }
  error = err == ETIMEDOUT
              ? "connection timed out after " + std::to_string(limit.count()) + " ms"
              : opend::errno_text(err);
  return {};
}

// "futu-sdk-quote-4711-3": OpenD needs only a unique text; the scripted
// test broker reads the kind from it.
std::string client_id(std::string_view kind) {
  static std::atomic<uint64_t> connections{0};
  std::string id = "futu-sdk-";
  id += kind;
  id += '-';
  id += std::to_string(::getpid());
  id += '-';
  id += std::to_string(connections.fetch_add(1) + 1);
  return id;
}

}  // namespace

// Everything the receiving thread touches; it holds a share, so a context
// closed from its own handler stays valid until the thread is gone. Each
// concern is a unit of its own: reading and framing (PacketStream), the
// waiting requests (RequestTable), the kept pushes (PushQueue) and the
// KeepAlive schedule (Heartbeat); the core joins them to the socket.
struct Connection::Core {
  enum class Step { GOING, ENDED };
  using Link = ConnectionState::Link;

  Core(Connection& owner_connection, const ConnectArgs& connect_args,
       std::string_view context_kind)
      : owner(owner_connection),
        args(connect_args),
        kind(context_kind),
        peer(args.host + ":" + std::to_string(args.port)),
        reconnect(reconnect_from_environment()),
        backoff(static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^
                reinterpret_cast<uintptr_t>(this)) {}

  // Connects and says InitConnect within `limit`, on a new socket; the
  // failure text, empty on success. The caller's thread before the
  // receiving thread exists, the receiving thread after.
  std::string open(std::chrono::milliseconds limit);
  std::string take_session(std::string_view body);
  // Sets the connection's ciphers (the caller holds send_mu); the stream
  // opens what comes with them.
  void use(opend::ConnectionCiphers next);

  // Receiving thread.
  void run();
  // After the connection was lost: attempts to make it again until one is
  // restored (true) or close() is called (false).
  bool reconnect_and_restore();
  // One attempt: a new connection, its InitConnect and the Restorer; the
  // failure text, empty once restored, with `summary` what was set up.
  std::string attempt(std::string& summary);
  // Waits `wait`, or less when close() is called; whether it is not.
  bool pause(std::chrono::milliseconds wait);
  // Waits for the socket (sending KeepAlive when it is due) until
  // `deadline` at most, then reads what came.
  Step read_more(bool in_request, Clock::time_point deadline);
  // Waits for the socket or a wake until `deadline`: polls for `spin`, and
  // on while a request waits for its answer (see answer_due), then sleeps.
  std::optional<opend::Readiness> wait_for_bytes(Clock::time_point deadline,
                                                 std::chrono::microseconds spin);
  // Dispatches every whole packet received so far.
  Step dispatch_buffered(bool in_request);
  void dispatch(const opend::Packet& packet, bool in_request);
  void on_push(PushKind kind, std::string_view body, bool in_request);
  void deliver_kept();
  void deliver(PushKind kind, std::string_view body);
  void hand_over(PushKind kind, std::string_view body);
  void keep_alive_if_due();
  // A request's wait on this receiving thread, for a request of this
  // connection or another's (in `table`): it reads this connection until
  // the answer is there, keeping the pushes that come, so that neither
  // its own requests nor those of a handler of the other context that
  // waits for this one go unanswered. Once this connection has ended it
  // waits for the answer plainly.
  Answer wait_reading(RequestTable& table, uint32_t serial, Clock::time_point deadline,
                      std::chrono::milliseconds limit);
  // After the stream is gone: still hands kept pushes over on start(),
  // until close().
  void serve_kept_until_stopped();

  // Any thread.
  // Fails every waiting and later request with `text`, unless a failure is
  // already recorded.
  void fail(std::string text) { requests.fail(std::move(text)); }
  // Whether requests can no longer succeed; whether close() was called.
  bool ended() const { return requests.failed(); }
  bool stopped();
  // Sends one packet of `message` by `deadline` (the caller holds send_mu)
  // and gives its serial number; a request also gets an entry to wait in.
  // Throws opend::PacketError for a body over the limit; a failed send
  // fails the connection.
  // `waker` is poked when the request's answer comes (see RequestTable).
  uint32_t send_locked(uint32_t proto_id, google::protobuf::Message& message,
                       Common::PacketID* packet_id, bool awaited, Clock::time_point deadline,
                       const opend::WakePipe* waker = nullptr);
  std::string lost(std::string_view why) const { return "connection to " + peer + " lost: " + std::string(why); }
  // What every request answers once the link is lost.
  std::string link_lost(std::string_view why) const {
    return lost(why) + (reconnect ? "; reconnecting" : "");
  }
  void set_state(Link link, std::string reason);
  // Why a request from another thread cannot go out now.
  std::string unavailable() const;

  Connection& owner;
  const ConnectArgs args;
  const std::string kind;  // "quote", "sec_trade", ...
  const std::string peer;  // "host:port"
  const bool reconnect;
  opend::Fd sock;
  opend::WakePipe wake;
  // Set by the constructor, read-only afterwards.
  Encryption encryption;
  // Set by open() and take_session() under send_mu; read by senders under it.
  opend::ConnectionCiphers ciphers;
  uint64_t conn_id = 0;

  RequestTable requests;

  std::mutex handlers_mu;
  bool stopping = false;  // close() was called
  std::array<std::shared_ptr<PushHandler>, 4> handlers;
  std::shared_ptr<Restorer> restorer;
  // From the loss of a connection until a new one is restored: only the
  // receiving thread's requests (the Restorer's) go out.
  std::atomic<bool> restoring{false};

  mutable std::mutex state_mu;
  Link link = Link::CONNECTED;
  std::chrono::system_clock::time_point since = std::chrono::system_clock::now();
  std::string reason;
  std::atomic<bool> started{false};
  std::atomic<uint32_t> accepted{0};  // a bit per PushKind
  // A request that waits for its answer asks the receiving thread to poll
  // until this time (steady-clock ticks) rather than sleep, so that the
  // answer finds it awake: a thread asleep in poll pays the scheduler's
  // wake-up when the bytes come, and the request, which polls as long,
  // would then go to sleep itself. When the receiving thread is asleep
  // already, the request wakes it, while OpenD works on the answer.
  std::atomic<Clock::rep> answer_due{0};
  std::atomic<bool> asleep{false};  // the receiving thread sleeps in poll

  std::mutex send_mu;  // keeps each packet whole and the serials in order
  std::optional<uint32_t> next_serial = kFirstSerial;  // none once used up

  // The receiving thread's own (the constructor's before it exists).
  PacketStream stream;
  PushQueue kept;
  bool delivering_kept = false;
  std::string split_scratch;
  Heartbeat heartbeat;
  Backoff backoff;
};

namespace {

// The core whose receiving thread this is, if any.
thread_local void* tls_receiving = nullptr;

}  // namespace

std::string Connection::Core::open(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string error;
  opend::Fd fresh = connect_to(args, wake, limit, error);
  if (stopped()) return "context closed";
  if (!fresh.valid()) return "not connected to " + peer + ": " + error;
  stream.clear();
  const uint32_t serial = [&] {
    InitConnect::Request hello =
        init_connect_request(client_id(kind), encryption.packet_enc_algo());
    std::string body;
    hello.SerializePartialToString(&body);
    std::lock_guard lock(send_mu);
    sock = std::move(fresh);
    use(encryption.for_init_connect());
    // Serials count on across connections, so that no reply meant for a
    // request of the last one can be taken for one of this; only once they
    // are used up does a new connection count from the first again.
    const uint32_t sent = next_serial.value_or(kFirstSerial);
    next_serial = serial_after(sent);
    if (!opend::send_all(sock.get(), ciphers.packet(opend::kInitConnect, sent, body),
                         deadline)) {
      error = opend::errno_text(errno);
    }
    return sent;
  }();
  if (!error.empty()) return lost(error);
  for (;;) {
    const auto ready = opend::wait_readable_until(sock.get(), wake, deadline);
    if (!ready) {
      return "OpenD at " + peer + " did not answer InitConnect within " +
             std::to_string(limit.count()) + " ms";
    }
    if (*ready == opend::Readiness::WAKE) {
      if (stopped()) return "context closed";
      wake.drain();
      continue;
    }
    switch (stream.read_from(sock.get())) {
      case opend::PacketReader::ReadStatus::OK: break;
      case opend::PacketReader::ReadStatus::WOULD_BLOCK: continue;
      case opend::PacketReader::ReadStatus::CLOSED: return encryption.closed_during_init(peer);
      case opend::PacketReader::ReadStatus::FAILED:
        return lost(opend::errno_text(errno));
    }
    try {
      while (auto packet = stream.next(false)) {
        if (packet->header.proto_id == opend::kInitConnect && packet->header.serial == serial) {
          return take_session(packet->body);
        }
      }
    } catch (const opend::PacketError& e) {
      return encryption.unreadable_reply(peer, e);
    }
  }
}

std::string Connection::Core::take_session(std::string_view body) {
  try {
    const auto answer = init_connect_reply(body);
    if (const auto* refusal = std::get_if<BrokerFailure>(&answer)) {
      return "OpenD at " + peer + " refused InitConnect: " + refusal->text;
    }
    const Session& session = std::get<Session>(answer);
    try {
      // Trade writes carry the id, and every packet the ciphers, under the
      // senders' lock.
      std::lock_guard lock(send_mu);
      use(encryption.for_session(session.conn_aes_key));
      conn_id = session.conn_id;
    } catch (const std::invalid_argument& e) {
      return "OpenD at " + peer + " sent an InitConnect reply whose connAESKey cannot serve: " +
             e.what();
    }
    heartbeat.begin(std::chrono::seconds(session.keep_alive_seconds), Clock::now());
    return "";
  } catch (const Refused& e) {
    return "OpenD at " + peer + " sent an InitConnect reply that cannot be read: " + e.what();
  }
}

void Connection::Core::use(opend::ConnectionCiphers next) {
  ciphers = std::move(next);
  stream.set_cipher(ciphers.receiving.get());
}

uint32_t Connection::Core::send_locked(uint32_t proto_id, google::protobuf::Message& message,
                                       Common::PacketID* packet_id, bool awaited,
                                       Clock::time_point deadline,
                                       const opend::WakePipe* waker) {
  if (!next_serial) {
    // OpenD would ignore a serial that does not increase: the connection
    // ends, for a new one to take its place, and nothing is sent. The
    // failure answers a request waiting in the entry.
    fail(link_lost("its serial numbers are used up (" + std::to_string(UINT32_MAX) +
                   " packets sent); a new connection is needed"));
    ::shutdown(sock.get(), SHUT_RDWR);
    if (awaited) requests.add(0, proto_id, waker);
    return 0;
  }
  const uint32_t serial = *next_serial;
  next_serial = serial_after(serial);
  if (packet_id) {
    packet_id->set_connid(conn_id);
    packet_id->set_serialno(serial);
  }
  std::string body;
  message.SerializePartialToString(&body);
  const std::string packet = ciphers.packet(proto_id, serial, body);
  if (awaited) requests.add(serial, proto_id, waker);
  if (!opend::send_all(sock.get(), packet, deadline)) {
    // A packet cut short leaves the stream unreadable for OpenD.
    fail(link_lost(opend::errno_text(errno)));
    ::shutdown(sock.get(), SHUT_RDWR);
  }
  return serial;
}

void Connection::Core::run() {
  tls_receiving = this;
  for (;;) {
    while (read_more(false, Clock::time_point::max()) == Step::GOING &&
           dispatch_buffered(false) == Step::GOING) {
    }
    if (stopped()) break;
    if (!reconnect) {
      set_state(Link::LOST, requests.failure());
      break;
    }
    if (!reconnect_and_restore()) break;
  }
  serve_kept_until_stopped();
}

bool Connection::Core::reconnect_and_restore() {
  const auto lost_at = Clock::now();
  restoring.store(true);
  const std::string why = requests.failure();
  set_state(Link::RECONNECTING, why);
  print_line("futu: " + why + " (" + kind + " context)");
  backoff.lost(lost_at);
  AttemptLines attempt_lines;
  for (int attempts = 1;; ++attempts) {
    if (!pause(backoff.next_wait())) return false;
    std::string summary;
    const std::string error = attempt(summary);
    if (stopped()) return false;
    if (error.empty()) {
      const auto now = Clock::now();
      backoff.restored(now);
      restoring.store(false);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now - lost_at);
      print_line("futu: connection to " + peer + " restored after " +
                 std::to_string(took.count() / 1000) + "." +
                 std::to_string(took.count() % 1000 / 100) + " s and " +
                 std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts") + " (" +
                 kind + " context)" + (summary.empty() ? "" : ": " + summary));
      // Said before the state shows it, so that a reader of both agrees.
      set_state(Link::CONNECTED, "");
      deliver_kept();
      return true;
    }
    // A connection made but not restored is dropped, to be made again.
    fail(error);
    if (sock.valid()) ::shutdown(sock.get(), SHUT_RDWR);
    if (attempt_lines.print(error, Clock::now())) {
      print_line("futu: reconnecting to " + peer + " (" + kind + " context) failed: " + error +
                 " (attempt " + std::to_string(attempts) + "; trying again within " +
                 std::to_string(backoff.step().count()) + " ms)");
    }
  }
}

std::string Connection::Core::attempt(std::string& summary) {
  std::string error = open(request_timeout());
  if (!error.empty()) return error;
  if (!requests.reopen()) return "context closed";
  std::shared_ptr<Restorer> restore;
  {
    std::lock_guard lock(handlers_mu);
    restore = restorer;
  }
  try {
    if (restore) summary = restore->restore(owner);
  } catch (const std::exception& e) {
    return "setting the session up again failed: " + std::string(e.what());
  }
  // The connection may have been lost again while it was set up.
  if (ended()) return requests.failure();
  return "";
}

bool Connection::Core::pause(std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (!stopped()) {
    if (!opend::wait_readable_until(-1, wake, until)) return !stopped();
    wake.drain();
  }
  return false;
}

void Connection::Core::set_state(Link new_link, std::string why) {
  std::lock_guard lock(state_mu);
  // A closed context stays closed.
  if (link == Link::CLOSED) return;
  if (link != new_link) since = std::chrono::system_clock::now();
  link = new_link;
  reason = std::move(why);
}

std::string Connection::Core::unavailable() const {
  {
    std::lock_guard lock(state_mu);
    if (link != Link::CONNECTED) return reason;
  }
  return requests.failure();
}

std::optional<opend::Readiness> Connection::Core::wait_for_bytes(
    Clock::time_point deadline, std::chrono::microseconds spin) {
  for (auto polled = Clock::now() + spin;;) {
    const auto now = Clock::now();
    const auto poll_until =
        std::min(deadline, std::max(polled, Clock::time_point(Clock::duration(answer_due.load()))));
    if (now < poll_until) {
      const auto ready = opend::wait_readable_until(
          sock.get(), wake, poll_until,
          std::chrono::ceil<std::chrono::microseconds>(poll_until - now));
      if (ready || poll_until == deadline) return ready;
      polled = poll_until;
    }
    // Asleep from here on, unless a request came in the meantime (both
    // sides use sequentially consistent order: one sees the other).
    asleep.store(true);
    if (Clock::time_point(Clock::duration(answer_due.load())) > Clock::now()) {
      asleep.store(false);
      continue;
    }
    const auto ready = opend::wait_readable_until(sock.get(), wake, deadline);
    asleep.store(false);
    return ready;
  }
}

Connection::Core::Step Connection::Core::read_more(bool in_request, Clock::time_point deadline) {
  keep_alive_if_due();
  const auto silent_limit = heartbeat.silent_limit();
  const auto ready = wait_for_bytes(std::min({deadline, heartbeat.due(), silent_limit}),
                                    in_request ? kRequestSpin : opend::receive_spin());
  if (!ready) {
    if (Clock::now() >= silent_limit && !ended()) {
      fail(link_lost("no byte from OpenD for " + std::to_string(heartbeat.silent_span().count()) +
                     " s (" + std::to_string(Heartbeat::kSilentIntervals) +
                     " keep-alive intervals)"));
      ::shutdown(sock.get(), SHUT_RDWR);
    }
    return ended() ? Step::ENDED : Step::GOING;
  }
  if (*ready == opend::Readiness::WAKE) {
    wake.drain();
    if (ended()) return Step::ENDED;
    if (!in_request) deliver_kept();
    return Step::GOING;
  }
  switch (stream.read_from(sock.get())) {
    case opend::PacketReader::ReadStatus::OK:
      heartbeat.received(Clock::now());
      return ended() ? Step::ENDED : Step::GOING;
    case opend::PacketReader::ReadStatus::WOULD_BLOCK:
      return ended() ? Step::ENDED : Step::GOING;
    case opend::PacketReader::ReadStatus::CLOSED:
      fail(link_lost("closed by OpenD"));
      return Step::ENDED;
    case opend::PacketReader::ReadStatus::FAILED:
      fail(link_lost(opend::errno_text(errno)));
      return Step::ENDED;
  }
  return Step::ENDED;
}

Connection::Core::Step Connection::Core::dispatch_buffered(bool in_request) {
  try {
    // A handler's request, which dispatches here too, may move reading on
    // to the other reader: the stream keeps the held packet's bytes.
    while (const auto packet = stream.next(!in_request)) {
      dispatch(*packet, in_request);
      if (!in_request) stream.release();
      if (ended()) return Step::ENDED;
    }
    return Step::GOING;
  } catch (const opend::PacketError& e) {
    // Reconnecting says it in its own line, with the same reason.
    if (!reconnect) print_line("futu: dropped the connection to " + peer + ": " + e.what());
    fail(link_lost(e.what()));
    ::shutdown(sock.get(), SHUT_RDWR);
    return Step::ENDED;
  }
}

void Connection::Core::dispatch(const opend::Packet& packet, bool in_request) {
  if (const auto kind = push_kind_of(packet.header.proto_id)) {
    if (accepted.load(std::memory_order_relaxed) & (1u << handler_slot(*kind))) {
      on_push(*kind, packet.body, in_request);
    }
    return;
  }
  if (!opend::is_push(packet.header.proto_id)) {
    requests.reply(packet.header.serial, packet.header.proto_id, packet.body);
  }
}

void Connection::Core::on_push(PushKind kind, std::string_view body, bool in_request) {
  if (in_request || !started.load(std::memory_order_acquire)) {
    kept.keep(kind, body);
    return;
  }
  deliver_kept();
  deliver(kind, body);
  // Those that came while the handler waited in a request of its own.
  deliver_kept();
}

void Connection::Core::deliver_kept() {
  if (delivering_kept || !started.load(std::memory_order_acquire)) return;
  delivering_kept = true;
  if (const size_t dropped = kept.take_dropped()) {
    print_line("futu: dropped " + std::to_string(dropped) + " pushes from " + peer +
               " that came while they could not be handed over (before start(), or while a "
               "handler waited for a reply), beyond the " +
               std::to_string(PushQueue::kMaxPushes) + " pushes or " +
               std::to_string(PushQueue::kMaxBytes >> 20) + " MiB kept");
  }
  // A handler's request may add to the queue while it is delivered.
  while (!kept.empty() && !stopped()) {
    const PushQueue::Push push = kept.take();
    deliver(push.kind, push.body);
  }
  delivering_kept = false;
}

void Connection::Core::deliver(PushKind kind, std::string_view body) {
  if (kind != PushKind::QUOTE) {
    hand_over(kind, body);
    return;
  }
  for_each_quote(body, split_scratch, [&](std::string_view quote) { hand_over(kind, quote); });
}

void Connection::Core::hand_over(PushKind kind, std::string_view body) {
  std::shared_ptr<PushHandler> handler;
  std::shared_ptr<Restorer> observer;
  {
    std::lock_guard lock(handlers_mu);
    if (stopping) return;
    handler = handlers[handler_slot(kind)];
    if (kind == PushKind::ORDER || kind == PushKind::DEAL) observer = restorer;
  }
  if (observer) observer->delivered(kind, body);
  if (!handler) return;
  std::string failed;
  try {
    handler->deliver(body);
    return;
  } catch (const std::exception& e) {
    failed = described(e);
  } catch (...) {
    failed = "an exception that is not a std::exception";
  }
  print_line("futu: push handler failed: the " + std::string(handler_name(kind)) + " threw " +
             failed + "; its " + std::string(push_protocol(kind)) + " push is dropped");
}

void Connection::Core::keep_alive_if_due() {
  const auto now = Clock::now();
  if (now < heartbeat.due()) return;
  // A request thread that holds the stream may wait for OpenD to read,
  // and OpenD for this thread to read: never wait for it here.
  std::unique_lock lock(send_mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    heartbeat.postponed(now);
    return;
  }
  heartbeat.sent(now);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  KeepAlive::Request request =
      keep_alive_request(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  send_locked(opend::kKeepAlive, request, nullptr, false, now + request_timeout());
}

Answer Connection::Core::wait_reading(RequestTable& table, uint32_t serial,
                                      Clock::time_point deadline,
                                      std::chrono::milliseconds limit) {
  for (;;) {
    if (auto answer = table.settle(serial, deadline, limit)) return std::move(*answer);
    if (ended() && &table != &requests) return table.wait(serial, deadline, limit, {});
    // What is already received first: the reply may be among it.
    dispatch_buffered(true);
    if (auto answer = table.settle(serial, deadline, limit)) return std::move(*answer);
    read_more(true, deadline);
  }
}

void Connection::Core::serve_kept_until_stopped() {
  // The wake that ended the reading may already be drained.
  while (!stopped()) {
    deliver_kept();
    opend::wait_readable(-1, wake);
    wake.drain();
  }
}

bool Connection::Core::stopped() {
  std::lock_guard lock(handlers_mu);
  return stopping;
}

Connection::Connection(const ConnectArgs& args, std::string_view context_kind)
    : core_(std::make_shared<Core>(*this, args, context_kind)) {
  std::string error;
  try {
    core_->encryption = Encryption::from_environment();
  } catch (const opend::KeyFileError& e) {
    error = e.what();
  }
  if (error.empty()) error = core_->open(request_timeout());
  if (!error.empty()) {
    core_->fail(error);
    core_->set_state(ConnectionState::Link::LOST, std::move(error));
    if (core_->sock.valid()) ::shutdown(core_->sock.get(), SHUT_RDWR);
    return;
  }
  receiver_ = std::thread([core = core_] { core->run(); });
}

Connection::~Connection() { close(); }

const std::string& Connection::peer() const { return core_->peer; }

RetCode Connection::set_handler(std::shared_ptr<PushHandler> handler) {
  if (!handler) return RET_ERROR;
  size_t slot = handler_slot(handler->kind());
  std::lock_guard lock(core_->handlers_mu);
  core_->handlers[slot] = std::move(handler);
  return RET_OK;
}

RetCode Connection::start() {
  core_->started.store(true, std::memory_order_release);
  core_->wake.wake();
  return RET_OK;
}

void Connection::accept_pushes(PushKind kind) {
  core_->accepted.fetch_or(1u << handler_slot(kind), std::memory_order_relaxed);
}

void Connection::close() {
  {
    // Before the requests close: a receiving thread that sees them closed
    // must know it was close(), not a lost connection to report and redo.
    std::lock_guard lock(core_->handlers_mu);
    core_->stopping = true;
  }
  core_->requests.close("context closed");
  core_->set_state(ConnectionState::Link::CLOSED, "context closed");
  core_->wake.wake();
  if (!receiver_.joinable()) return;
  if (receiver_.get_id() == std::this_thread::get_id()) {
    receiver_.detach();  // the thread holds its share of the core
  } else {
    receiver_.join();
  }
  // Lets OpenD see the end at once rather than when the core goes.
  ::shutdown(core_->sock.get(), SHUT_RDWR);
}

Answer Connection::request(uint32_t proto_id, google::protobuf::Message& request,
                           Common::PacketID* packet_id) {
  const auto limit = request_timeout();
  const auto deadline = Clock::now() + limit;
  // A push handler, of this context or another: its receiving thread
  // reads its own connection while it waits.
  Core* const reading = static_cast<Core*>(tls_receiving);
  const opend::WakePipe* waker = reading && reading != core_.get() ? &reading->wake : nullptr;
  uint32_t serial;
  {
    std::lock_guard send_lock(core_->send_mu);
    if (core_->ended() || (reading != core_.get() && core_->restoring.load())) {
      return {core_->unavailable(), ""};
    }
    try {
      serial = core_->send_locked(proto_id, request, packet_id, true, deadline, waker);
    } catch (const opend::PacketError& e) {
      return {e.what(), ""};
    }
  }
  if (reading == core_.get()) return core_->wait_reading(core_->requests, serial, deadline, limit);
  const auto due = (Clock::now() + kRequestSpin).time_since_epoch().count();
  if (core_->answer_due.load() < due) core_->answer_due.store(due);
  if (core_->asleep.load()) core_->wake.wake();
  if (reading) return reading->wait_reading(core_->requests, serial, deadline, limit);
  return core_->requests.wait(serial, deadline, limit, kRequestSpin);
}

void Connection::set_restorer(std::shared_ptr<Restorer> restorer) {
  std::lock_guard lock(core_->handlers_mu);
  core_->restorer = std::move(restorer);
}

void Connection::deliver_now(PushKind kind, std::string_view body) {
  check_invariant(tls_receiving == core_.get(), "a push handed over off the receiving thread");
  if (!core_->started.load(std::memory_order_acquire)) {
    core_->kept.keep(kind, body);
    return;
  }
  core_->deliver_kept();
  core_->deliver(kind, body);
}

void Connection::skip_serials_to(uint32_t serial) {
  std::lock_guard lock(core_->send_mu);
  core_->next_serial = serial;
}

ConnectionState Connection::state() const {
  ConnectionState state;
  {
    std::lock_guard lock(core_->state_mu);
    state.link = core_->link;
    state.since = core_->since;
    state.reason = core_->reason;
  }
  if (const auto last = core_->heartbeat.last_received()) {
    const auto ago = Clock::now() - *last;
    state.last_received = std::chrono::system_clock::now() -
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(ago);
  }
  return state;
}

}  // namespace futu::detail
