#include "connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "futu_wire/frame.h"
#include "futu_wire/transport.h"
#include "print_line.h"

namespace futu::detail {
namespace {

using Clock = std::chrono::steady_clock;
using futu_wire::FrameKind;

futu_wire::Reply failed(std::string text) {
  futu_wire::Reply reply;
  reply.ret = RET_ERROR;
  reply.text = std::move(text);
  return reply;
}

// How long a request asks for its answer before it sleeps on it.
constexpr std::chrono::microseconds kRequestSpin{200};

// How long the receiving thread keeps asking for the next frame before it
// sleeps: pushes come in bursts (a market step of many codes), and a
// thread that slept between two of them pays the scheduler's wake-up on
// each. FUTU_SDK_RECV_SPIN_US sets it in microseconds (0 to 1000000);
// a deployment that gives the receiving thread a core of its own sets it
// above the gap between bursts, so that even a burst's first push finds
// the thread awake.
std::chrono::microseconds receive_spin() {
  static const std::chrono::microseconds spin = [] {
    constexpr long kDefault = 50;
    constexpr long kMost = 1'000'000;
    const char* text = std::getenv("FUTU_SDK_RECV_SPIN_US");
    if (!text || !*text) return std::chrono::microseconds(kDefault);
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) return std::chrono::microseconds(kDefault);
    return std::chrono::microseconds(std::min(value, kMost));
  }();
  return spin;
}

size_t handler_slot(PushKind kind) {
  switch (kind) {
    case PushKind::QUOTE: return 0;
    case PushKind::ORDER_BOOK: return 1;
    case PushKind::ORDER: return 2;
    case PushKind::DEAL: return 3;
  }
  return 0;
}

int waited_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Completes a non-blocking connect by `deadline`; 0 or an errno value.
int finish_connect(int fd, Clock::time_point deadline) {
  pollfd pfd{fd, POLLOUT, 0};
  int n;
  while ((n = ::poll(&pfd, 1, waited_ms(deadline))) < 0 && errno == EINTR) {
  }
  if (n == 0) return ETIMEDOUT;
  if (n < 0) return errno;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// A connected non-blocking socket, or an invalid one and `error` set.
futu_wire::Fd connect_to(const ConnectArgs& args, std::chrono::milliseconds limit,
                         std::string& error) {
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
    futu_wire::Fd fd(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (!fd.valid() || !futu_wire::prepare_socket(fd.get())) {
      err = errno;
      continue;
    }
    err = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) err = finish_connect(fd.get(), deadline);
    if (err == 0) {
      int one = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
  }
  error = err == ETIMEDOUT
              ? "connection timed out after " + std::to_string(limit.count()) + " ms"
              : futu_wire::errno_text(err);
  return {};
}

}  // namespace

// Everything the receiving thread touches; it holds a share, so a context
// closed from its own handler stays valid until the thread is gone.
struct Connection::Core {
  struct Push {
    PushKind kind;
    std::string payload;
  };

  explicit Core(std::string peer_text) : peer(std::move(peer_text)) {}

  void receive();
  void dispatch(const futu_wire::Frame& frame);
  void on_push(PushKind kind, std::string_view payload);
  void deliver_backlog();
  void hand_over(PushKind kind, std::string_view payload);
  // Fails every waiting and later request with `text`, unless a failure is
  // already recorded.
  void fail(std::string text);
  // 0, or the errno value of a send that did not complete.
  int send(std::string_view frame, Clock::time_point deadline);
  // After the stream is gone: still hands kept pushes over on start(),
  // until close().
  void serve_backlog_until_stopped();

  const std::string peer;  // "host:port"
  futu_wire::Fd sock;
  futu_wire::WakePipe wake;

  std::mutex mu;
  std::condition_variable replied;
  std::string failure;  // empty while requests can succeed
  bool stopping = false;
  uint32_t next_seq = 1;
  std::unordered_map<uint32_t, std::optional<futu_wire::Reply>> waiting;
  std::array<std::shared_ptr<PushHandler>, 4> handlers;
  bool started = false;
  std::deque<Push> early;
  size_t dropped_early = 0;

  std::mutex send_mu;  // keeps each frame whole on the stream
};

void Connection::Core::receive() {
  futu_wire::FrameReader reader;
  for (;;) {
    if (futu_wire::wait_readable(sock.get(), wake, receive_spin()) ==
        futu_wire::Readiness::WAKE) {
      wake.drain();
      {
        std::lock_guard lock(mu);
        if (stopping) return;
      }
      deliver_backlog();
      continue;
    }
    auto status = reader.read_from(sock.get());
    if (status == futu_wire::FrameReader::ReadStatus::WOULD_BLOCK) continue;
    if (status != futu_wire::FrameReader::ReadStatus::OK) {
      fail("connection to " + peer + " lost");
      break;
    }
    try {
      while (auto frame = reader.next()) dispatch(*frame);
    } catch (const futu_wire::DecodeError& e) {
      fail("connection to " + peer + " lost: " + e.what());
      break;
    }
  }
  serve_backlog_until_stopped();
}

void Connection::Core::dispatch(const futu_wire::Frame& frame) {
  if (frame.header.kind == FrameKind::PUSH) {
    if (auto kind = futu_wire::push_kind_from_topic(frame.header.topic)) {
      on_push(*kind, frame.payload);
    }
    return;
  }
  if (frame.header.kind != FrameKind::REPLY) return;
  futu_wire::Reply reply;
  try {
    reply = futu_wire::decode_reply(frame.payload);
  } catch (const futu_wire::DecodeError& e) {
    reply = failed(std::string("malformed reply from ") + peer + ": " + e.what());
  }
  std::lock_guard lock(mu);
  auto it = waiting.find(frame.header.seq);
  if (it == waiting.end()) return;  // its request gave up waiting
  it->second = std::move(reply);
  replied.notify_all();
}

void Connection::Core::on_push(PushKind kind, std::string_view payload) {
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    if (!started) {
      if (early.size() < kMaxEarlyPushes) {
        early.push_back({kind, std::string(payload)});
      } else {
        ++dropped_early;
      }
      return;
    }
  }
  deliver_backlog();
  hand_over(kind, payload);
}

void Connection::Core::deliver_backlog() {
  std::deque<Push> backlog;
  size_t dropped;
  {
    std::lock_guard lock(mu);
    if (!started) return;
    backlog.swap(early);
    dropped = std::exchange(dropped_early, 0);
  }
  if (dropped) {
    print_line("futu: dropped " + std::to_string(dropped) +
               " pushes that arrived before start()");
  }
  for (const auto& push : backlog) hand_over(push.kind, push.payload);
}

void Connection::Core::hand_over(PushKind kind, std::string_view payload) {
  std::shared_ptr<PushHandler> handler;
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    handler = handlers[handler_slot(kind)];
  }
  if (!handler) return;
  try {
    handler->deliver(payload);
  } catch (const std::exception& e) {
    print_line(std::string("futu: push handler failed: ") + e.what());
  } catch (...) {
    print_line("futu: push handler failed: unknown exception");
  }
}

void Connection::Core::fail(std::string text) {
  {
    std::lock_guard lock(mu);
    if (!failure.empty()) return;
    failure = std::move(text);
  }
  replied.notify_all();
}

int Connection::Core::send(std::string_view frame, Clock::time_point deadline) {
  std::lock_guard lock(send_mu);
  return futu_wire::send_all(sock.get(), frame, deadline) ? 0 : errno;
}

void Connection::Core::serve_backlog_until_stopped() {
  for (;;) {
    futu_wire::wait_readable(-1, wake);
    wake.drain();
    {
      std::lock_guard lock(mu);
      if (stopping) return;
    }
    deliver_backlog();
  }
}

Connection::Connection(const ConnectArgs& args, std::string_view context_kind)
    : core_(std::make_shared<Core>(args.host + ":" + std::to_string(args.port))) {
  auto limit = request_timeout();
  std::string error;
  core_->sock = connect_to(args, limit, error);
  if (!core_->sock.valid()) {
    core_->failure = "not connected to " + core_->peer + ": " + error;
    return;
  }
  auto hello = futu_wire::encode_frame(FrameKind::HELLO, 0, 0,
                                       futu_wire::encode_hello(context_kind));
  if (core_->send(hello, Clock::now() + limit) != 0) {
    core_->failure = "connection to " + core_->peer + " lost";
    return;
  }
  receiver_ = std::thread([core = core_] { core->receive(); });
}

Connection::~Connection() { close(); }

RetCode Connection::set_handler(std::shared_ptr<PushHandler> handler) {
  if (!handler) return RET_ERROR;
  size_t slot = handler_slot(handler->kind());
  std::lock_guard lock(core_->mu);
  core_->handlers[slot] = std::move(handler);
  return RET_OK;
}

RetCode Connection::start() {
  {
    std::lock_guard lock(core_->mu);
    core_->started = true;
  }
  core_->wake.wake();
  return RET_OK;
}

void Connection::close() {
  {
    std::lock_guard lock(core_->mu);
    if (core_->failure.empty()) core_->failure = "context closed";
    core_->stopping = true;
  }
  core_->replied.notify_all();
  core_->wake.wake();
  if (!receiver_.joinable()) return;
  if (receiver_.get_id() == std::this_thread::get_id()) {
    receiver_.detach();  // the thread holds its share of the core
  } else {
    receiver_.join();
  }
  // Lets the broker see the end at once rather than when the core goes.
  ::shutdown(core_->sock.get(), SHUT_RDWR);
}

futu_wire::Reply Connection::request(std::string_view operation, futu_wire::Arguments args) {
  auto timeout = request_timeout();
  auto deadline = Clock::now() + timeout;
  uint32_t seq;
  {
    std::lock_guard lock(core_->mu);
    if (!core_->failure.empty()) return failed(core_->failure);
    seq = core_->next_seq++;
    core_->waiting.emplace(seq, std::nullopt);
  }
  std::string frame;
  try {
    frame = futu_wire::encode_frame(
        FrameKind::REQUEST, 0, seq,
        futu_wire::encode_request({std::string(operation), std::move(args)}));
  } catch (const futu_wire::DecodeError& e) {
    std::lock_guard lock(core_->mu);
    core_->waiting.erase(seq);
    return failed(e.what());
  }
  if (int err = core_->send(frame, deadline)) {
    // A frame cut short leaves the stream unreadable for the broker.
    core_->fail("connection to " + core_->peer + " lost: " + futu_wire::errno_text(err));
    ::shutdown(core_->sock.get(), SHUT_RDWR);
  }
  const auto answered = [&] {
    return core_->waiting[seq].has_value() || !core_->failure.empty();
  };
  std::unique_lock lock(core_->mu);
  // A broker on the same machine answers within a few tens of
  // microseconds, less than the scheduler takes to wake a sleeping
  // thread: ask for the answer for a while before sleeping on it.
  for (const auto spin_until = Clock::now() + kRequestSpin;
       !answered() && Clock::now() < spin_until;) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  core_->replied.wait_until(lock, deadline, answered);
  auto answer = std::move(core_->waiting[seq]);
  core_->waiting.erase(seq);
  if (answer) return std::move(*answer);
  if (!core_->failure.empty()) return failed(core_->failure);
  return failed("request timed out after " + std::to_string(timeout.count()) + " ms");
}

}  // namespace futu::detail
