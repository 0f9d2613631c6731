#include "scripted_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "futu_wire/frame.h"

namespace scripted {
namespace {

using futu_wire::FrameKind;

const futu_wire::ArgValue& find_arg(const ReceivedRequest& request, std::string_view name) {
  for (const auto& arg : request.args) {
    if (arg.name == name) return arg.value;
  }
  throw std::out_of_range("request " + request.operation + " has no argument '" +
                          std::string(name) + "'");
}

std::string cell_text(const futu::Cell& cell) {
  if (!cell.is_text()) return cell.to_string();
  const std::string text(cell.as_text());
  return "'" + text + "'";
}

std::string arg_text(const futu_wire::Argument& arg) {
  // The broker's record never shows an unlock password, even in a failing
  // test's output.
  if (arg.name == "password") return "'***'";
  const auto* list = std::get_if<std::vector<futu::Cell>>(&arg.value);
  if (!list) return cell_text(std::get<futu::Cell>(arg.value));
  std::string s = "[";
  for (size_t i = 0; i < list->size(); ++i) s += (i ? ", " : "") + cell_text((*list)[i]);
  return s + "]";
}

[[noreturn]] void system_failure(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

futu::Table make_table(std::vector<std::string> columns,
                       std::vector<std::vector<futu::Cell>> rows) {
  futu::Table table(std::move(columns));
  for (auto& row : rows) table.add_row(std::move(row));
  return table;
}

Push Push::table(futu::PushKind kind, const futu::Table& table) {
  return {kind, futu_wire::encode_table_push(table)};
}

Push Push::order_book(const futu::OrderBookContent& book) {
  return {futu::PushKind::ORDER_BOOK, futu_wire::encode_order_book_push(book)};
}

Push Push::failed(futu::PushKind kind, futu::RetCode ret, std::string_view text) {
  return {kind, futu_wire::encode_failed_push(ret, text)};
}

Push Push::raw(futu::PushKind kind, std::string payload) { return {kind, std::move(payload)}; }

Reply Reply::ok(futu::Table table) {
  Reply r;
  r.answer_.table = std::move(table);
  return r;
}

Reply Reply::message(std::string text) {
  Reply r;
  r.answer_.text = std::move(text);
  return r;
}

Reply Reply::refuse(std::string text, futu::RetCode ret) {
  Reply r;
  r.answer_.ret = ret;
  r.answer_.text = std::move(text);
  return r;
}

Reply Reply::page(futu::Table table, std::optional<std::string> next_page_key) {
  Reply r = ok(std::move(table));
  r.answer_.page_req_key = std::move(next_page_key);
  return r;
}

Reply Reply::silence() {
  Reply r;
  r.action_ = Action::SILENCE;
  return r;
}

Reply Reply::close_connection() {
  Reply r;
  r.action_ = Action::CLOSE;
  return r;
}

Reply& Reply::preceded_by(Push push) & {
  before_.push_back(std::move(push));
  return *this;
}

Reply Reply::preceded_by(Push push) && {
  before_.push_back(std::move(push));
  return std::move(*this);
}

bool ReceivedRequest::has(std::string_view name) const {
  for (const auto& arg : args) {
    if (arg.name == name) return true;
  }
  return false;
}

const futu::Cell& ReceivedRequest::arg(std::string_view name) const {
  const auto* cell = std::get_if<futu::Cell>(&find_arg(*this, name));
  if (!cell) throw std::out_of_range("argument '" + std::string(name) + "' is a list");
  return *cell;
}

const std::vector<futu::Cell>& ReceivedRequest::list(std::string_view name) const {
  const auto* list = std::get_if<std::vector<futu::Cell>>(&find_arg(*this, name));
  if (!list) throw std::out_of_range("argument '" + std::string(name) + "' is not a list");
  return *list;
}

std::vector<std::string> ReceivedRequest::arg_names() const {
  std::vector<std::string> names;
  for (const auto& arg : args) names.push_back(arg.name);
  return names;
}

std::string ReceivedRequest::to_string() const {
  std::string s = context + " " + operation + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    s += (i ? ", " : "") + args[i].name + "=" + arg_text(args[i]);
  }
  return s + ")";
}

std::ostream& operator<<(std::ostream& os, const ReceivedRequest& request) {
  return os << request.to_string();
}

// One accepted connection. `context` and `open` are guarded by the broker's
// mutex; the socket's writes by `write_mu`.
struct ScriptedBroker::Session {
  explicit Session(futu_wire::Fd fd) : sock(std::move(fd)) {}

  bool write(std::string_view bytes) {
    std::lock_guard lock(write_mu);
    return futu_wire::send_all(sock.get(), bytes, std::chrono::steady_clock::now() + kWaitLimit);
  }
  bool write_push(const Push& push) {
    std::lock_guard lock(write_mu);
    auto frame = futu_wire::encode_frame(FrameKind::PUSH, futu_wire::push_topic(push.kind),
                                         ++push_seq, push.payload);
    return futu_wire::send_all(sock.get(), frame, std::chrono::steady_clock::now() + kWaitLimit);
  }
  // Ends the stream both ways; the session's thread then finishes.
  void hang_up() { ::shutdown(sock.get(), SHUT_RDWR); }

  futu_wire::Fd sock;
  std::string context;
  bool open = true;
  std::mutex write_mu;
  uint32_t push_seq = 0;
  std::thread thread;
};

ScriptedBroker::ScriptedBroker() {
  listener_ = futu_wire::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) system_failure("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    system_failure("bind");
  }
  if (::listen(listener_.get(), 64) != 0) system_failure("listen");
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    system_failure("getsockname");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedBroker::~ScriptedBroker() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  stop_.wake();
  acceptor_.join();
  // No session is added once the acceptor is gone.
  for (const auto& session : sessions_) {
    session->hang_up();
    session->thread.join();
  }
}

futu::ConnectArgs ScriptedBroker::connect_args() const { return {"127.0.0.1", port_}; }

void ScriptedBroker::reply(std::string operation, Reply reply) {
  std::lock_guard lock(mu_);
  queued_[std::move(operation)].push_back(std::move(reply));
}

void ScriptedBroker::respond(std::string operation, Responder responder) {
  std::lock_guard lock(mu_);
  responders_[std::move(operation)] = std::move(responder);
}

std::vector<ReceivedRequest> ScriptedBroker::requests() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<ReceivedRequest> ScriptedBroker::requests(std::string_view operation) const {
  std::lock_guard lock(mu_);
  std::vector<ReceivedRequest> out;
  for (const auto& r : received_) {
    if (r.operation == operation) out.push_back(r);
  }
  return out;
}

bool ScriptedBroker::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return received_.size() >= n; });
}

bool ScriptedBroker::wait_for_requests(std::string_view operation, size_t n,
                                       std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    size_t count = 0;
    for (const auto& r : received_) count += r.operation == operation;
    return count >= n;
  });
}

size_t ScriptedBroker::connection_count(std::string_view context) const {
  std::lock_guard lock(mu_);
  size_t count = 0;
  for (const auto& s : sessions_) count += s->open && s->context == context;
  return count;
}

bool ScriptedBroker::wait_for_connection(std::string_view context,
                                         std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& s : sessions_) {
      if (s->open && s->context == context) return true;
    }
    return false;
  });
}

void ScriptedBroker::drop_connections(std::string_view context) {
  auto sessions = open_sessions(context, std::chrono::milliseconds(0));
  for (const auto& s : sessions) s->hang_up();
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, kWaitLimit, [&] {
    for (const auto& s : sessions) {
      if (s->open) return false;
    }
    return true;
  });
}

size_t ScriptedBroker::push(std::string_view context, const Push& push,
                            std::chrono::milliseconds limit) {
  size_t reached = 0;
  for (const auto& s : open_sessions(context, limit)) reached += s->write_push(push);
  return reached;
}

size_t ScriptedBroker::send_bytes(std::string_view context, std::string_view bytes,
                                  std::chrono::milliseconds limit) {
  size_t reached = 0;
  for (const auto& s : open_sessions(context, limit)) reached += s->write(bytes);
  return reached;
}

std::vector<std::shared_ptr<ScriptedBroker::Session>> ScriptedBroker::open_sessions(
    std::string_view context, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  std::vector<std::shared_ptr<Session>> found;
  changed_.wait_for(lock, limit, [&] {
    found.clear();
    for (const auto& s : sessions_) {
      if (s->open && s->context == context) found.push_back(s);
    }
    return !found.empty() || stopping_;
  });
  return found;
}

void ScriptedBroker::accept_loop() {
  for (;;) {
    if (futu_wire::wait_readable(listener_.get(), stop_) == futu_wire::Readiness::WAKE) return;
    futu_wire::Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) continue;
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto session = std::make_shared<Session>(std::move(fd));
    std::lock_guard lock(mu_);
    sessions_.push_back(session);
    session->thread = std::thread([this, session] { serve(session); });
  }
}

void ScriptedBroker::serve(const std::shared_ptr<Session>& session) {
  futu_wire::FrameReader reader;
  bool alive = true;
  while (alive) {
    if (futu_wire::wait_readable(session->sock.get(), stop_) == futu_wire::Readiness::WAKE) break;
    auto status = reader.read_from(session->sock.get());
    if (status == futu_wire::FrameReader::ReadStatus::WOULD_BLOCK) continue;
    if (status != futu_wire::FrameReader::ReadStatus::OK) break;
    try {
      while (alive) {
        auto frame = reader.next();
        if (!frame) break;
        if (frame->header.kind == FrameKind::HELLO) {
          std::lock_guard lock(mu_);
          session->context = futu_wire::decode_hello(frame->payload);
          changed_.notify_all();
          continue;
        }
        if (frame->header.kind != FrameKind::REQUEST) continue;
        ReceivedRequest request;
        {
          std::lock_guard lock(mu_);
          request.context = session->context;
        }
        auto decoded = futu_wire::decode_request(frame->payload);
        request.operation = std::move(decoded.operation);
        request.args = std::move(decoded.args);
        Reply reply = answer(request);
        for (const auto& push : reply.before_) session->write_push(push);
        if (reply.action_ == Reply::Action::ANSWER) {
          session->write(futu_wire::encode_frame(FrameKind::REPLY, 0, frame->header.seq,
                                                 futu_wire::encode_reply(reply.answer_)));
        } else if (reply.action_ == Reply::Action::CLOSE) {
          session->hang_up();
          alive = false;
        }
      }
    } catch (const futu_wire::DecodeError&) {
      // A client that sends garbage loses its connection, as with a real
      // broker.
      break;
    }
  }
  std::lock_guard lock(mu_);
  session->open = false;
  changed_.notify_all();
}

Reply ScriptedBroker::answer(const ReceivedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mu_);
    received_.push_back(request);
    changed_.notify_all();
    auto queued = queued_.find(request.operation);
    if (queued != queued_.end() && !queued->second.empty()) {
      Reply reply = std::move(queued->second.front());
      queued->second.pop_front();
      return reply;
    }
    auto found = responders_.find(request.operation);
    if (found != responders_.end()) responder = found->second;
  }
  return responder ? responder(request) : Reply::message("");
}

}  // namespace scripted
