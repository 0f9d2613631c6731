// SPDX-License-Identifier: Apache-2.0
#include "scripted_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "InitConnect.pb.h"
#include "KeepAlive.pb.h"
#include "Trd_GetAccList.pb.h"
#include "Trd_SubAccPush.pb.h"
#include "accounts.h"
#include "futu_opend/codes.h"
#include "futu_opend/connection_ciphers.h"
#include "futu_opend/packet.h"
#include "futu_opend/packet_reader.h"
#include "futu_opend/protocol.h"
#include "futu_opend/sealed_packet.h"
#include "futu_opend/transport.h"
#include "operations.h"
#include "pushes.h"

namespace scripted::detail {
namespace {

// Serves the OpenD protocol on a loopback port and answers from what a test has scripted. One
// thread accepts connections, and each connection has a thread that reads packets, checks them,
// finds a reply and writes it. ScriptedBroker forwards the test's calls to Server, whose mutex
// guards the scripts, accounts, records and connection states both sides share; a condition
// variable wakes tests waiting on those. A connection has to complete InitConnect before its other
// requests are served. Broken protocol rules are kept as faults for the test to read, whether or
// not the request is also refused.
constexpr std::string_view kAccountList = "get_acc_list";
constexpr std::string_view kPushRegistration = "sub_acc_push";
constexpr std::string_view kClientIdPrefix = "futu-sdk-";
// Past 2^53, as a real OpenD's connection ids may be.
constexpr uint64_t kFirstConnId = 9007199254750001;
// A KeepAlive's time may be this far from ours (seconds).
constexpr int64_t kClockSlack = 24 * 3600;

[[noreturn]] void system_failure(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

// The cast matters because isdigit is undefined for a negative char. An empty text does not count
// as digits, so a missing number is caught too.
bool all_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The KIND of "futu-sdk-KIND-PID-N"; empty when the text is not of that form.
std::string_view context_of(std::string_view client_id) {
  if (client_id.substr(0, kClientIdPrefix.size()) != kClientIdPrefix) return {};
  const std::string_view rest = client_id.substr(kClientIdPrefix.size());
  for (std::string_view kind : {QUOTE, SEC_TRADE, FUTURE_TRADE, CRYPTO_TRADE}) {
    // The kind has to be followed by a dash, so one that merely begins the text does not match.
    // With "812-3" left after it, the dash at 3 splits off "812" and "3", both digits; "812-3-4"
    // fails because its second half is "3-4".
    if (rest.size() <= kind.size() || rest.substr(0, kind.size()) != kind ||
        rest[kind.size()] != '-') {
      continue;
    }
    const std::string_view numbers = rest.substr(kind.size() + 1);
    const size_t dash = numbers.find('-');
    if (dash != std::string_view::npos && all_digits(numbers.substr(0, dash)) &&
        all_digits(numbers.substr(dash + 1))) {
      return kind;
    }
  }
  return {};
}

// The partial parse followed by IsInitialized turns a missing required field into an empty result
// without the error protobuf's full parse would log.
template <class Request>
std::optional<Request> parse(std::string_view body) {
  Request request;
  if (!request.ParsePartialFromArray(body.data(), static_cast<int>(body.size())) ||
      !request.IsInitialized()) {
    return std::nullopt;
  }
  return request;
}

// Sets the return type and nothing else: the caller has to have filled or touched s2c beforehand.
template <class Response>
std::string success_body(Response& response) {
  response.set_rettype(opend::kSucceed);
  return response.SerializeAsString();
}

// A request of the connection's own steps, for the scripts that answer it.
ReceivedRequest step_request(const std::string& context, std::string_view operation,
                             Arguments args) {
  ReceivedRequest request;
  request.context = context;
  request.operation = std::string(operation);
  request.args = std::move(args);
  return request;
}

// The key each accepted InitConnect carries, as OpenD always sends one.
constexpr char kConnAesKey[] = "Qs3qT3dI8eOl3JwG";

// These kinds go by a connection's `quote_pushes` flag; other kinds go by the accounts it
// registered.
bool is_quote_push(futu::PushKind kind) {
  return kind == futu::PushKind::QUOTE || kind == futu::PushKind::ORDER_BOOK;
}

}  // namespace

// One accepted connection. `info` is guarded by the server's mutex; writes
// to the socket and the ciphers by `write_mu`; the rest belongs to the
// connection's thread.
struct Session {
  explicit Session(opend::Fd fd) : sock(std::move(fd)) {}

  // Writes whole packets, sealed on an encrypted connection.
  bool write(std::string_view bytes) {
    // Held across sealing and sending: a test's thread may push while the connection's thread
    // replies, and their bytes must not mix. It guards the `sealed` buffer as well.
    std::lock_guard lock(write_mu);
    if (!ciphers.sending) return send(bytes);
    sealed.clear();
    opend::seal_packets(bytes, *ciphers.sending, sealed);
    return send(sealed);
  }
  // Pushes count their own serials.
  bool write_push(uint32_t proto_id, std::string_view body) {
    std::lock_guard lock(write_mu);
    // The serial is taken under the same lock as the send, so serials go out in rising order,
    // starting at 1.
    return send(ciphers.packet(proto_id, ++push_serial, body));
  }
  // The ciphers of the packets from now on, both ways.
  void use(opend::ConnectionCiphers next) {
    // Without the lock, a push from another thread could seal its packet with ciphers that are
    // being replaced.
    std::lock_guard lock(write_mu);
    ciphers = std::move(next);
  }
  // Call it with write_mu held. The deadline is counted afresh for each call, so time spent on
  // earlier writes does not shorten it.
  bool send(std::string_view bytes) {
    return opend::send_all(sock.get(), bytes, std::chrono::steady_clock::now() + kWaitLimit);
  }
  // Ends the stream both ways; the connection's thread then finishes.
  void hang_up() { ::shutdown(sock.get(), SHUT_RDWR); }

  // Answers no KeepAlive (Handshake::accept_then_freeze). The
  // connection's thread only.
  bool frozen = false;

  // hang_up shuts the stream down but leaves the descriptor open, so another thread still holding
  // the session cannot write to a number the system has given to something else.
  opend::Fd sock;
  ConnectionInfo info;
  // Empty until the first packet, which may therefore carry any serial.
  std::optional<uint32_t> last_serial;
  std::set<uint32_t> write_serials;  // packetID serials used
  std::mutex write_mu;
  opend::ConnectionCiphers ciphers;  // `receiving`: the connection's thread
  // Kept between writes so that its storage can be reused.
  std::string sealed;
  uint32_t push_serial = 0;
  // Joined by the server's destructor, even when the connection ended long before.
  std::thread thread;
};

// Lock order is mu_ first, then a session's write_mu, as serve does when it sets the first
// ciphers; taking mu_ while holding write_mu could deadlock. mu_ is not recursive, and add_fault,
// accounts, targets and answer take it themselves, so they must be called without it. Socket
// writes are made after mu_ is released, so a slow client does not block the other connections.
class Server {
 public:
  Server();
  ~Server();

  int port() const { return port_; }
  void reply(std::string operation, Reply reply);
  void respond(std::string operation, ScriptedBroker::Responder responder);
  void handshake(Handshake handshake);
  void set_accounts(std::string_view context, std::vector<Account> accounts);
  std::vector<Account> accounts(std::string_view context) const;
  std::vector<ReceivedRequest> requests(std::optional<std::string_view> operation) const;
  bool wait_for_requests(std::optional<std::string_view> operation, size_t n,
                         std::chrono::milliseconds limit) const;
  std::vector<ConnectionInfo> connections() const;
  bool wait_for_connections(
      const std::function<bool(const std::vector<ConnectionInfo>&)>& condition,
      std::chrono::milliseconds limit) const;
  std::vector<std::string> protocol_faults() const;
  void drop_connections(std::string_view context);
  size_t push(std::string_view context, const Push& push, std::chrono::milliseconds limit);
  size_t send_bytes(std::string_view context, std::string_view bytes,
                    std::chrono::milliseconds limit);

 private:
  using Targets = std::vector<std::pair<std::shared_ptr<Session>, std::string>>;

  void accept_loop();
  void serve(const std::shared_ptr<Session>& session);
  // Each returns false once the connection is to end.
  bool handle(Session& session, const opend::Packet& packet);
  bool handle_init_connect(Session& session, uint32_t serial, std::string_view body);
  bool handle_keep_alive(Session& session, uint32_t serial, std::string_view body);
  bool handle_account_list(Session& session, uint32_t serial, std::string_view body);
  bool handle_push_registration(Session& session, uint32_t serial, std::string_view body);
  bool handle_operation(Session& session, const Operation& operation, uint32_t serial,
                        std::string_view body);
  // Writes the reply's pushes, then does what it says, with `answer` as
  // the body of an answer.
  bool carry_out(Session& session, const Reply& reply, uint32_t proto_id, uint32_t serial,
                 std::string_view answer);
  bool refuse_fault(Session& session, uint32_t proto_id, uint32_t serial, std::string fault);
  // The body of the scripted answer; a script that cannot be said is a
  // fault, answered with its text.
  std::string answer_of(const Operation& operation, const Decoded& decoded, const Reply& reply);
  // Records `request` (when `recorded`) and finds what to do about it.
  Reply answer(const ReceivedRequest& request, bool recorded);
  std::optional<std::string> trade_fault(Session& session, const Operation& operation,
                                         const Decoded& decoded);
  // `push` as `session` gets it; none when the connection did not register
  // for it. With mu_ held.
  std::optional<std::string> push_body_locked(const Session& session, const Push& push) const;
  // Open sessions of `context` that `take` gives a body for, waiting up to
  // `limit` for one.
  Targets targets(std::string_view context, std::chrono::milliseconds limit,
                  const std::function<std::optional<std::string>(const Session&)>& take);
  void add_fault(std::string fault);
  std::string context_of_session(const Session& session) const;

  opend::Fd listener_;
  // Set before the acceptor starts and unchanged after that, so it is read without the mutex.
  int port_ = 0;
  // Poked once at destruction and never drained, so every waiting thread
  // sees it.
  opend::WakePipe stop_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  uint64_t next_conn_id_ = kFirstConnId;
  // Read again at each InitConnect, so a change applies to handshakes still to come.
  Handshake handshake_;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, std::vector<Account>, std::less<>> accounts_;
  // Ended connections stay in the list with `open` false, so a test can still inspect them and the
  // destructor can join their threads.
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<ReceivedRequest> received_;
  std::vector<std::string> faults_;
  // Replies to be used once, oldest first; they go ahead of the operation's responder.
  std::map<std::string, std::deque<Reply>, std::less<>> queued_;
  std::map<std::string, ScriptedBroker::Responder, std::less<>> responders_;

  std::thread acceptor_;
};

// Once the constructor returns, a client can connect: the socket is already listening, and the
// kernel queues connections until the acceptor takes them. A failed socket call throws before any
// thread exists.
Server::Server() {
  for (std::string_view kind : {SEC_TRADE, FUTURE_TRADE, CRYPTO_TRADE}) {
    accounts_[std::string(kind)] = default_accounts(kind);
  }
  // Non-blocking, because a client may vanish between the readiness report and the accept; a
  // blocking accept could then hang and miss the stop signal.
  listener_ = opend::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) system_failure("socket");
  sockaddr_in addr{};
  // The port stays zero from the initialiser, which asks the kernel for a free one; getsockname
  // then tells which it chose. Brokers running side by side therefore do not compete for a fixed
  // number.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    system_failure("bind");
  }
  if (::listen(listener_.get(), 64) != 0) system_failure("listen");
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    system_failure("getsockname");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the listener and the account map at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: the flag is set under the lock so that a thread about to wait cannot miss it,
// then waiters and socket loops are woken, and the acceptor is joined before the session list is
// walked.
Server::~Server() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  stop_.wake();
  acceptor_.join();
  // No session is added once the acceptor is gone.
  for (const auto& session : sessions_) {
    // mu_ is not held here: the thread being joined takes it on its way out to clear `info.open`,
    // so holding it would deadlock.
    session->hang_up();
    session->thread.join();
  }
}

// Checks the script when the test hands it over, so that a mistake throws at the test's own call
// and not later on a connection's thread. Replies that send no ordinary answer are checked for the
// operation's name alone.
void Server::reply(std::string operation, Reply reply) {
  const Operation* op = find_operation(operation);
  const bool step = operation == kAccountList || operation == kPushRegistration;
  if (!op && !step) throw ScriptError("the broker serves no operation '" + operation + "'");
  if (reply.action_ == Reply::Action::ANSWER) {
    if (op) {
      // The body is built and thrown away: what counts is the ScriptError for a reply this
      // operation cannot express. There is no request yet, hence the null; answer_of builds the
      // body again with the real one.
      answer_body(*op, nullptr, {reply.ret_, reply.text_, reply.table_, reply.page_key_});
    } else if (reply.table_ || reply.page_key_) {
      throw ScriptError(operation + " answers with the broker's accounts, not a table");
    }
  }
  std::lock_guard lock(mu_);
  queued_[std::move(operation)].push_back(std::move(reply));
}

// A responder stays until another replaces it and is used when no queued reply is left. What it
// will return cannot be checked here, so answer_of deals with a bad reply when it comes.
void Server::respond(std::string operation, ScriptedBroker::Responder responder) {
  if (!find_operation(operation) && operation != kAccountList && operation != kPushRegistration) {
    throw ScriptError("the broker serves no operation '" + operation + "'");
  }
  std::lock_guard lock(mu_);
  responders_[std::move(operation)] = std::move(responder);
}

void Server::handshake(Handshake handshake) {
  std::lock_guard lock(mu_);
  handshake_ = std::move(handshake);
}

void Server::set_accounts(std::string_view context, std::vector<Account> accounts) {
  std::lock_guard lock(mu_);
  accounts_[std::string(context)] = std::move(accounts);
}

// Returns a copy, so callers can walk it without the lock. A context with no entry gives an empty
// list.
std::vector<Account> Server::accounts(std::string_view context) const {
  std::lock_guard lock(mu_);
  auto found = accounts_.find(context);
  return found == accounts_.end() ? std::vector<Account>{} : found->second;
}

std::vector<ReceivedRequest> Server::requests(std::optional<std::string_view> operation) const {
  std::lock_guard lock(mu_);
  std::vector<ReceivedRequest> out;
  for (const auto& r : received_) {
    if (!operation || r.operation == *operation) out.push_back(r);
  }
  return out;
}

// Counts what has arrived since the broker started, not since this call: with two matching
// requests already received, n = 3 waits for one more. If the limit passes, the result is whether
// the count holds at that moment.
bool Server::wait_for_requests(std::optional<std::string_view> operation, size_t n,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(), [&](const auto& r) {
             return !operation || r.operation == *operation;
           })) >= n;
  });
}

std::vector<ConnectionInfo> Server::connections() const {
  std::lock_guard lock(mu_);
  std::vector<ConnectionInfo> out;
  for (const auto& s : sessions_) out.push_back(s->info);
  return out;
}

// The condition runs with mu_ held, possibly many times, so it must not call back into the broker.
// It is tested once before any waiting, so even a zero limit gives an answer about the present
// state.
bool Server::wait_for_connections(
    const std::function<bool(const std::vector<ConnectionInfo>&)>& condition,
    std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    std::vector<ConnectionInfo> infos;
    for (const auto& s : sessions_) infos.push_back(s->info);
    return condition(infos);
  });
}

std::vector<std::string> Server::protocol_faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

// Takes the connections open at this moment, without waiting for new ones, and shuts them down. It
// then waits, up to kWaitLimit, for their threads to mark them closed, so that a test does not
// count them as open straight afterwards.
void Server::drop_connections(std::string_view context) {
  auto dropped = targets(context, std::chrono::milliseconds(0),
                         [](const Session&) { return std::string(); });
  for (const auto& [s, unused] : dropped) s->hang_up();
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, kWaitLimit, [&] {
    return std::none_of(dropped.begin(), dropped.end(),
                        [](const auto& target) { return target.first->info.open; });
  });
}

// `limit` bounds the wait for a first connection that can take the push, not the writes. Bodies
// are made under the lock but written after it is released. The result counts the writes that
// succeeded, so zero means the push reached no connection.
size_t Server::push(std::string_view context, const Push& push,
                    std::chrono::milliseconds limit) {
  size_t reached = 0;
  for (const auto& [s, body] : targets(context, limit, [&](const Session& session) {
         return push_body_locked(session, push);
       })) {
    reached += s->write_push(push_proto_id(push.kind), body);
  }
  return reached;
}

// Leaves out connections without an id, meaning those whose InitConnect has not been accepted. The
// bytes go through write and not write_push, so the push serial is not advanced.
size_t Server::send_bytes(std::string_view context, std::string_view bytes,
                          std::chrono::milliseconds limit) {
  size_t reached = 0;
  for (const auto& [s, unused] : targets(context, limit, [](const Session& session) {
         return session.info.conn_id ? std::optional<std::string>("") : std::nullopt;
       })) {
    reached += s->write(bytes);
  }
  return reached;
}

Server::Targets Server::targets(
    std::string_view context, std::chrono::milliseconds limit,
    const std::function<std::optional<std::string>(const Session&)>& take) {
  std::unique_lock lock(mu_);
  Targets found;
  changed_.wait_for(lock, limit, [&] {
    // The predicate runs again after each wake-up, so matches from the run before are dropped; a
    // session would otherwise be listed twice.
    found.clear();
    for (const auto& s : sessions_) {
      if (!s->info.open || s->info.context != context) continue;
      if (auto body = take(*s)) found.emplace_back(s, std::move(*body));
    }
    // The wait ends with the first match or matches and does not hold on for more. Shutdown ends
    // it too, possibly with an empty list.
    return !found.empty() || stopping_;
  });
  return found;
}

// An order or deal push needs an account that the connection registered, that its context still
// holds, that fits the push's environment if one is given, and that has a suitable market.
std::optional<std::string> Server::push_body_locked(const Session& session,
                                                    const Push& push) const {
  if (is_quote_push(push.kind)) {
    return session.info.quote_pushes ? std::optional(push.payload) : std::nullopt;
  }
  const auto held = accounts_.find(session.info.context);
  if (held == accounts_.end()) return std::nullopt;
  const std::optional<int32_t> sec_market = sec_market_of(push);
  // Accounts are tried in the order the client registered them and the first that fits wins, so a
  // connection gets one body even when several of its accounts would do.
  for (uint64_t id : session.info.push_accounts) {
    for (const Account& account : held->second) {
      if (account.id != id || (push.trd_env && account.env != *push.trd_env)) continue;
      if (auto market = market_for(session.info.context, account, sec_market)) {
        return addressed(push, account, *market);
      }
    }
  }
  return std::nullopt;
}

// Takes mu_, so the caller must have let go of it. The fault is printed as well, which puts it in
// the test's output even if the test does not ask for the list.
void Server::add_fault(std::string fault) {
  std::fprintf(stderr, "scripted broker: %s\n", fault.c_str());
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
  changed_.notify_all();
}

// Returns a copy, which stays valid after the lock is released.
std::string Server::context_of_session(const Session& session) const {
  std::lock_guard lock(mu_);
  return session.info.context;
}

void Server::accept_loop() {
  for (;;) {
    if (opend::wait_readable(listener_.get(), stop_) == opend::Readiness::WAKE) return;
    opend::Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    // A failed accept is not fatal: the loop waits for the next connection.
    if (!fd.valid()) continue;
    // Turns off Nagle's algorithm, so a small reply or push is not held back waiting for an
    // acknowledgement.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto session = std::make_shared<Session>(std::move(fd));
    // The lock covers both the listing and the thread's start. The new thread takes mu_ first
    // thing in serve, so it goes no further until its session is listed and its `thread` field is
    // set.
    std::lock_guard lock(mu_);
    sessions_.push_back(session);
    session->thread = std::thread([this, session] { serve(session); });
  }
}

// Runs on the connection's own thread until the client leaves, a handler ends the connection or
// the broker stops. Packets are handled one at a time, so replies go out in the order of the
// requests, and a slow responder delays this connection but not the others.
void Server::serve(const std::shared_ptr<Session>& session) {
  {
    std::lock_guard lock(mu_);
    // Checked before anything is read, because with this handshake InitConnect itself arrives
    // encrypted. A test has to set it before the client connects; later is too late for that
    // connection.
    if (handshake_.action_ == Handshake::Action::ENCRYPT) {
      session->use(opend::ConnectionCiphers::for_init_connect(handshake_.key_));
    }
  }
  opend::PacketReader reader;
  // The reader gets a bare pointer into the session's ciphers, so it has to be given a new one
  // after they are replaced and before it reads again.
  reader.set_cipher(session->ciphers.receiving.get());
  bool alive = true;
  while (alive) {
    if (opend::wait_readable(session->sock.get(), stop_) == opend::Readiness::WAKE) break;
    const auto status = reader.read_from(session->sock.get());
    if (status == opend::PacketReader::ReadStatus::WOULD_BLOCK) continue;
    if (status != opend::PacketReader::ReadStatus::OK) break;
    try {
      // One read may bring several packets or part of one; next gives nothing once no whole packet
      // is left, and the outer loop reads on.
      while (alive) {
        const auto packet = reader.next();
        if (!packet) break;
        alive = handle(*session, *packet);
        reader.set_cipher(session->ciphers.receiving.get());  // InitConnect may change it
      }
    } catch (const opend::PacketError& e) {
      // Bytes that are no packet end the connection, as with OpenD.
      add_fault(std::string("dropped a connection: ") + e.what());
      alive = false;
    }
  }
  session->hang_up();
  std::lock_guard lock(mu_);
  // Set last, after the stream is shut down, because drop_connections takes it as the sign that
  // this thread has finished with the connection.
  session->info.open = false;
  changed_.notify_all();
}

bool Server::handle(Session& session, const opend::Packet& packet) {
  const uint32_t proto = packet.header.proto_id;
  const uint32_t serial = packet.header.serial;
  // Serials have to rise but may skip: after 7, an 8 or a 12 is fine, while a 7 or a 5 is a fault.
  // The packet is still served, and its serial becomes the new mark, so a 6 after that 5 passes.
  if (session.last_serial && serial <= *session.last_serial) {
    add_fault("serial " + std::to_string(serial) + " of protocol " + std::to_string(proto) +
              " after serial " + std::to_string(*session.last_serial));
  }
  session.last_serial = serial;
  // InitConnect goes ahead of the check below, since it is the request that gives the connection
  // its id.
  if (proto == opend::kInitConnect) return handle_init_connect(session, serial, packet.body);
  bool connected;
  {
    std::lock_guard lock(mu_);
    // Zero stands for "not accepted yet", which works because ids are counted up from
    // kFirstConnId. After a scripted refusal or silence it is still zero, so later requests are
    // refused.
    connected = session.info.conn_id != 0;
  }
  if (!connected) {
    return refuse_fault(session, proto, serial,
                        "protocol " + std::to_string(proto) + " before InitConnect");
  }
  switch (proto) {
    case opend::kKeepAlive: return handle_keep_alive(session, serial, packet.body);
    case opend::kTrdGetAccList: return handle_account_list(session, serial, packet.body);
    case opend::kTrdSubAccPush: return handle_push_registration(session, serial, packet.body);
    default: break;
  }
  if (const Operation* op = find_operation(proto)) {
    return handle_operation(session, *op, serial, packet.body);
  }
  return refuse_fault(session, proto, serial,
                      "protocol " + std::to_string(proto) + " is none the SDK speaks");
}

// Faults in what the client asks for are recorded, but the handshake still goes on as scripted;
// only a body that does not parse is refused here. The session's state is updated under the lock
// before any reply is written.
bool Server::handle_init_connect(Session& session, uint32_t serial, std::string_view body) {
  const auto request = parse<InitConnect::Request>(body);
  if (!request) return refuse_fault(session, opend::kInitConnect, serial, "InitConnect does not parse or lacks a required field");
  const auto& c2s = request->c2s();
  const std::string_view context = context_of(c2s.clientid());
  if (context.empty()) {
    add_fault("clientID '" + c2s.clientid() + "' is not futu-sdk-KIND-PID-N");
  }
  // An encrypted connection is expected to ask for 0 and a plain one for -1; a request that leaves
  // the field out passes.
  const int32_t asked_encryption = session.ciphers.receiving ? 0 : -1;
  if (c2s.has_packetencalgo() && c2s.packetencalgo() != asked_encryption) {
    add_fault("InitConnect asks for packet encryption " + std::to_string(c2s.packetencalgo()));
  }
  if (c2s.has_pushprotofmt() && c2s.pushprotofmt() != 0) {
    add_fault("InitConnect asks for pushes in format " + std::to_string(c2s.pushprotofmt()));
  }
  Handshake handshake;
  uint64_t conn_id = 0;
  bool again = false;
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    // Has to be read before client_id is overwritten below: a text already there means this
    // connection has sent an InitConnect before.
    again = !session.info.client_id.empty();
    taken = std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& s) {
      return s.get() != &session && s->info.open && s->info.client_id == c2s.clientid();
    });
    session.info.context = std::string(context);
    session.info.client_id = c2s.clientid();
    handshake = handshake_;
    // Only the handshakes that send a success body use up an id. ENCRYPTED is among them, although
    // the client cannot read what it gets.
    if (handshake.action_ == Handshake::Action::ACCEPT ||
        handshake.action_ == Handshake::Action::ENCRYPTED ||
        handshake.action_ == Handshake::Action::ENCRYPT) {
      conn_id = next_conn_id_++;
      session.info.conn_id = conn_id;
    }
    changed_.notify_all();
  }
  session.frozen = handshake.frozen_;
  if (again) add_fault("a second InitConnect on one connection");
  if (taken) add_fault("clientID '" + c2s.clientid() + "' of another open connection");
  switch (handshake.action_) {
    // Returning true keeps the connection open and reading, so the client sees a live socket that
    // does not answer.
    case Handshake::Action::SILENCE: return true;
    case Handshake::Action::CLOSE: session.hang_up(); return false;
    case Handshake::Action::REFUSE:
      return session.write(opend::encode_packet(opend::kInitConnect, serial,
                                                result_body(handshake.ret_, handshake.text_)));
    default: break;
  }
  InitConnect::Response response;
  auto& s2c = *response.mutable_s2c();
  s2c.set_serverver(1000);
  s2c.set_loginuserid(12345678);
  s2c.set_connid(conn_id);
  s2c.set_connaeskey(kConnAesKey);
  s2c.set_keepaliveinterval(handshake.keep_alive_seconds_);
  std::string packet = opend::encode_packet(opend::kInitConnect, serial, success_body(response));
  // The header is left alone, so the client still finds where the packet ends, and each body byte
  // is changed: 0x08, for example, goes out as 0x52.
  if (handshake.action_ == Handshake::Action::ENCRYPTED) {
    // What the header's SHA1 names is the plain body; the bytes sent are not.
    for (size_t i = opend::kHeaderSize; i < packet.size(); ++i) packet[i] ^= '\x5a';
  }
  const bool written = session.write(packet);
  // The reply went in RSA pieces; every packet after goes in AES.
  if (session.ciphers.receiving) session.use(opend::ConnectionCiphers::for_session(kConnAesKey));
  return written;
}

bool Server::handle_keep_alive(Session& session, uint32_t serial, std::string_view body) {
  const auto request = parse<KeepAlive::Request>(body);
  if (!request) return refuse_fault(session, opend::kKeepAlive, serial, "KeepAlive does not parse or lacks a required field");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A day either way allows for clocks that differ, yet catches a wrong unit: 1700000000 seconds
  // sent as milliseconds would be 1700000000000, far outside the range. The request is answered
  // all the same.
  if (request->c2s().time() < now - kClockSlack || request->c2s().time() > now + kClockSlack) {
    add_fault("KeepAlive time " + std::to_string(request->c2s().time()) +
              " is not seconds since the epoch (now " + std::to_string(now) + ")");
  }
  {
    std::lock_guard lock(mu_);
    // Counted before the frozen check, so a test can see that a frozen connection's client went on
    // sending.
    ++session.info.keep_alives;
    changed_.notify_all();
  }
  if (session.frozen) return true;
  KeepAlive::Response response;
  response.mutable_s2c()->set_time(now);
  return session.write(opend::encode_packet(opend::kKeepAlive, serial, success_body(response)));
}

bool Server::handle_account_list(Session& session, uint32_t serial, std::string_view body) {
  const auto request = parse<Trd_GetAccList::Request>(body);
  if (!request) return refuse_fault(session, opend::kTrdGetAccList, serial, "Trd_GetAccList does not parse or lacks a required field");
  const std::string context = context_of_session(session);
  const int32_t category = request->c2s().trdcategory();
  // A wrong category is a fault but does not change the answer: the accounts listed are those of
  // the connection's context.
  if (category != category_of(context)) {
    add_fault("Trd_GetAccList for trdCategory " + std::to_string(category) + " on a " +
              context + " connection");
  }
  {
    std::lock_guard lock(mu_);
    session.info.account_lists.push_back(category);
  }
  const Reply reply =
      answer(step_request(context, kAccountList, {{"trd_category", futu::Cell(int64_t{category})}}),
             false);
  Trd_GetAccList::Response response;
  auto& s2c = *response.mutable_s2c();
  // The accounts are read after the script has run, so a responder that changes them affects this
  // very answer.
  for (const Account& account : accounts(context)) {
    auto& listed = *s2c.add_acclist();
    listed.set_trdenv(opend::number(account.env));
    listed.set_accid(account.id);
    for (int32_t market : account.markets) listed.add_trdmarketauthlist(market);
    listed.set_acctype(2);  // margin
  }
  return carry_out(session, reply, opend::kTrdGetAccList, serial,
                   reply.ret_ == futu::RET_OK ? success_body(response)
                                               : result_body(reply.ret_, reply.text_));
}

bool Server::handle_push_registration(Session& session, uint32_t serial, std::string_view body) {
  const auto request = parse<Trd_SubAccPush::Request>(body);
  if (!request) return refuse_fault(session, opend::kTrdSubAccPush, serial, "Trd_SubAccPush does not parse or lacks a required field");
  const std::string context = context_of_session(session);
  const std::vector<Account> held = accounts(context);
  std::vector<uint64_t> ids(request->c2s().accidlist().begin(), request->c2s().accidlist().end());
  std::vector<futu::Cell> listed;
  for (uint64_t id : ids) {
    listed.emplace_back(std::to_string(id));
    // One unknown account refuses the whole registration. That happens before the script is
    // consulted, so a queued reply stays for the next attempt.
    if (std::none_of(held.begin(), held.end(), [&](const Account& a) { return a.id == id; })) {
      return refuse_fault(session, opend::kTrdSubAccPush, serial,
                          "Trd_SubAccPush names account " + std::to_string(id) +
                              ", which is not one of the " + context + " accounts");
    }
  }
  const Reply reply =
      answer(step_request(context, kPushRegistration, {{"acc_ids", listed}}), false);
  // Raw bytes, silence and a closed connection register nothing, whatever the bytes may say to the
  // client.
  const bool accepted = reply.action_ == Reply::Action::ANSWER && reply.ret_ == futu::RET_OK;
  if (accepted) {
    std::lock_guard lock(mu_);
    // Replaces the earlier list instead of adding to it. It is done before the reply is written,
    // so pushes scripted to precede this reply already find the accounts.
    session.info.push_accounts = ids;
    changed_.notify_all();
  }
  Trd_SubAccPush::Response response;
  // The call is made for its effect: it creates the empty s2c, which is then sent as present.
  response.mutable_s2c();
  return carry_out(session, reply, opend::kTrdSubAccPush, serial,
                   accepted ? success_body(response) : result_body(reply.ret_, reply.text_));
}

// Decodes, checks, consults the script and answers, in that order. A request refused by the
// decoder or the trade checks is neither recorded nor allowed to use up a queued reply, so a test
// sees it in the faults and not among the requests.
bool Server::handle_operation(Session& session, const Operation& operation, uint32_t serial,
                              std::string_view body) {
  Decoded decoded;
  try {
    decoded = operation.decode(body);
  } catch (const RequestFault& fault) {
    return refuse_fault(session, operation.proto_id, serial, fault.what());
  }
  {
    std::lock_guard lock(mu_);
    // The body does not say which connection it came on, so these are filled in here; trade_fault
    // below depends on both.
    decoded.request.context = session.info.context;
    decoded.request.conn_id = session.info.conn_id;
  }
  decoded.request.proto_id = operation.proto_id;
  decoded.request.serial = serial;
  if (operation.trade) {
    if (auto fault = trade_fault(session, operation, decoded)) {
      return refuse_fault(session, operation.proto_id, serial, std::move(*fault));
    }
  }
  const Reply reply = answer(decoded.request, true);
  const std::string body_of_answer = answer_of(operation, decoded, reply);
  // Only an answered, successful subscription that asks for pushes sets the flag. Nothing sets it
  // back, so the connection goes on getting quote pushes after it unsubscribes.
  if (operation.proto_id == opend::kQotSub && reply.action_ == Reply::Action::ANSWER &&
      reply.ret_ == futu::RET_OK && decoded.request.arg("subscribe_push") == futu::Cell(true)) {
    // Registered before the reply goes, so that a push the test sends once
    // the call returns finds the connection.
    std::lock_guard lock(mu_);
    session.info.quote_pushes = true;
    changed_.notify_all();
  }
  return carry_out(session, reply, operation.proto_id, serial, body_of_answer);
}

std::string Server::answer_of(const Operation& operation, const Decoded& decoded,
                              const Reply& reply) {
  // The other actions carry their own bytes or none, and carry_out does not use this text for
  // them.
  if (reply.action_ != Reply::Action::ANSWER) return {};
  try {
    return answer_body(operation, decoded.message.get(),
                       {reply.ret_, reply.text_, reply.table_, reply.page_key_});
  } catch (const ScriptError& e) {
    const std::string text = std::string("script error: ") + e.what();
    add_fault(text);
    // The client gets a failed result naming the script's error, so its call ends at once instead
    // of waiting for an answer.
    return result_body(opend::kFailed, text);
  }
}

// Returns the first rule broken, from the general to the particular: the account, its environment,
// its market, the security's market, and for writes the packet id. The later checks rely on the
// earlier ones having passed. The operation has to be a trade one, since the header is read
// without a test for its presence.
std::optional<std::string> Server::trade_fault(Session& session, const Operation& operation,
                                               const Decoded& decoded) {
  const TradeHeader& header = *decoded.request.header;
  const std::string& context = decoded.request.context;
  const std::vector<Account> held = accounts(context);
  const auto account = std::find_if(held.begin(), held.end(),
                                    [&](const Account& a) { return a.id == header.acc_id; });
  const std::string named = std::string(operation.name) + " for account " + std::to_string(header.acc_id);
  if (account == held.end()) return named + ", which is not one of the " + context + " accounts";
  if (opend::number(account->env) != header.trd_env) {
    return named + " of trdEnv " + std::to_string(opend::number(account->env)) +
           " with trdEnv " + std::to_string(header.trd_env);
  }
  if (std::find(account->markets.begin(), account->markets.end(), header.trd_market) ==
      account->markets.end()) {
    return named + " with trdMarket " + std::to_string(header.trd_market) +
           ", which the account has no right for";
  }
  // market_for is given a copy of the account cut down to the market the request names. For an
  // account with markets {1, 2} and a request for 2 it sees {2}, so it cannot succeed by choosing
  // 1.
  if (decoded.sec_market &&
      !market_for(context, Account{account->env, account->id, {header.trd_market}},
                  decoded.sec_market)) {
    return named + ": trdMarket " + std::to_string(header.trd_market) +
           " does not trade secMarket " + std::to_string(*decoded.sec_market);
  }
  // Reading requests carry no packet id to check, so they are done here.
  if (!operation.write) return std::nullopt;
  const PacketId& packet = *decoded.request.packet_id;
  if (packet.conn_id != decoded.request.conn_id) {
    return named + ": packetID.connID " + std::to_string(packet.conn_id) +
           " is not the connection's " + std::to_string(decoded.request.conn_id);
  }
  // The insert both tests and records: `second` is false if the serial was there already. A serial
  // is used up even if the script then refuses the order, but not if a check above failed. The set
  // belongs to the connection, so two connections may use the same serial.
  if (!session.write_serials.insert(packet.serial_no).second) {
    return named + ": packetID.serialNo " + std::to_string(packet.serial_no) + " used twice";
  }
  return std::nullopt;
}

bool Server::carry_out(Session& session, const Reply& reply, uint32_t proto_id, uint32_t serial,
                       std::string_view answer) {
  // These go out before the answer, on the same thread, so the client receives them first. A push
  // the connection has not registered for is skipped without a fault.
  for (const Push& push : reply.before_) {
    std::optional<std::string> body;
    {
      // Held just long enough to make the body; the write that follows may take time.
      std::lock_guard lock(mu_);
      body = push_body_locked(session, push);
    }
    if (body) session.write_push(push_proto_id(push.kind), *body);
  }
  switch (reply.action_) {
    case Reply::Action::SILENCE: return true;
    // The false result makes serve leave its loop, even if further packets have already been read.
    case Reply::Action::CLOSE: session.hang_up(); return false;
    // The view points into `reply`, which outlives this call, so nothing is copied.
    case Reply::Action::RAW: answer = reply.body_; break;
    case Reply::Action::ANSWER: break;
  }
  std::string packet;
  try {
    // Throws for a body that cannot be made into a packet. The client then gets a short failure in
    // its place, under the same protocol and serial, so it can still match it to its call.
    packet = opend::encode_packet(proto_id, serial, answer);
  } catch (const opend::PacketError& e) {
    const std::string text = std::string("script error: ") + e.what();
    add_fault(text);
    packet = opend::encode_packet(proto_id, serial, result_body(opend::kFailed, text));
  }
  return session.write(packet);
}

// A refusal does not end the connection: the result is that of the write, so the client may go on
// with its next request.
bool Server::refuse_fault(Session& session, uint32_t proto_id, uint32_t serial,
                          std::string fault) {
  // Built first, because the next line moves the text away.
  const std::string body = result_body(opend::kFailed, fault);
  add_fault(std::move(fault));
  return session.write(opend::encode_packet(proto_id, serial, body));
}

// Looks for a queued reply, then a responder, and falls back to an empty message, so a test need
// not script operations it does not care about.
Reply Server::answer(const ReceivedRequest& request, bool recorded) {
  ScriptedBroker::Responder responder;
  {
    std::lock_guard lock(mu_);
    if (recorded) {
      // Recorded before the reply is chosen, so wait_for_requests may return while the client is
      // still waiting for its answer.
      received_.push_back(request);
      changed_.notify_all();
    }
    auto queued = queued_.find(request.operation);
    // A queue stays in the map after its last reply is taken, so finding the entry is not enough.
    if (queued != queued_.end() && !queued->second.empty()) {
      Reply reply = std::move(queued->second.front());
      queued->second.pop_front();
      return reply;
    }
    auto found = responders_.find(request.operation);
    // Copied so that it can be called after the lock is released. A responder may then use the
    // broker itself, for instance to read requests or script another reply, without deadlock, and
    // may be replaced while it runs.
    if (found != responders_.end()) responder = found->second;
  }
  return responder ? responder(request) : Reply::message("");
}

}  // namespace scripted::detail

namespace scripted {

// Building the server opens the port and starts its acceptor, so the broker is ready to use at
// once and a failure to listen throws from here.
ScriptedBroker::ScriptedBroker() : server_(std::make_unique<detail::Server>()) {}
ScriptedBroker::~ScriptedBroker() = default;

int ScriptedBroker::port() const { return server_->port(); }

futu::ConnectArgs ScriptedBroker::connect_args() const { return {"127.0.0.1", port()}; }

void ScriptedBroker::reply(std::string operation, Reply reply) {
  server_->reply(std::move(operation), std::move(reply));
}

void ScriptedBroker::respond(std::string operation, Responder responder) {
  server_->respond(std::move(operation), std::move(responder));
}

void ScriptedBroker::handshake(Handshake handshake) { server_->handshake(std::move(handshake)); }

void ScriptedBroker::set_accounts(std::string_view context, std::vector<Account> accounts) {
  server_->set_accounts(context, std::move(accounts));
}

std::vector<Account> ScriptedBroker::accounts(std::string_view context) const {
  return server_->accounts(context);
}

std::vector<ReceivedRequest> ScriptedBroker::requests() const {
  return server_->requests(std::nullopt);
}

std::vector<ReceivedRequest> ScriptedBroker::requests(std::string_view operation) const {
  return server_->requests(operation);
}

bool ScriptedBroker::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
  return server_->wait_for_requests(std::nullopt, n, limit);
}

bool ScriptedBroker::wait_for_requests(std::string_view operation, size_t n,
                                       std::chrono::milliseconds limit) const {
  return server_->wait_for_requests(operation, n, limit);
}

std::vector<ConnectionInfo> ScriptedBroker::connections() const {
  return server_->connections();
}

bool ScriptedBroker::wait_for_connections(
    const std::function<bool(const std::vector<ConnectionInfo>&)>& condition,
    std::chrono::milliseconds limit) const {
  return server_->wait_for_connections(condition, limit);
}

// connections also lists those that have ended, so they are filtered out here. The count is of one
// moment and may change before the caller uses it.
size_t ScriptedBroker::connection_count(std::string_view context) const {
  const auto all = connections();
  return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& c) {
    return c.open && c.context == context;
  }));
}

// Returns at once when such a connection is already open. The context is known once InitConnect
// has been read, which may be before its reply is written.
bool ScriptedBroker::wait_for_connection(std::string_view context,
                                         std::chrono::milliseconds limit) const {
  return wait_for_connections(
      [&](const std::vector<ConnectionInfo>& all) {
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& c) { return c.open && c.context == context; });
      },
      limit);
}

void ScriptedBroker::drop_connections(std::string_view context) {
  server_->drop_connections(context);
}

std::vector<std::string> ScriptedBroker::protocol_faults() const {
  return server_->protocol_faults();
}

size_t ScriptedBroker::push(std::string_view context, const Push& push,
                            std::chrono::milliseconds limit) {
  return server_->push(context, push, limit);
}

size_t ScriptedBroker::send_bytes(std::string_view context, std::string_view bytes,
                                  std::chrono::milliseconds limit) {
  return server_->send_bytes(context, bytes, limit);
}

}  // namespace scripted
