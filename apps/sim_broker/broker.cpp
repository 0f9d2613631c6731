// SPDX-License-Identifier: Apache-2.0
#include "broker.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "Trd_UpdateOrder.pb.h"
#include "Trd_UpdateOrderFill.pb.h"
#include "civil_time.h"
#include "futu_opend/codes.h"
#include "futu_opend/digest.h"
#include "futu_opend/packet.h"
#include "futu_opend/protocol.h"
#include "names.h"
#include "printable.h"
#include "rng.h"

namespace sim_broker {
namespace {

// A request the broker refuses; the text is its retMsg.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most rows a history page holds, whatever maxAckKLNum asks for.
constexpr int64_t kMaxPageRows = 1000;
// The refusal text of the current-bars answer spells this number out, so the two change together.
constexpr int64_t kMaxCurBars = 1000;
// The fields sent when a request gives no needKLFieldsFlag: a mask with the ten lowest bits set.
constexpr int64_t kAllKLFields = 1023;
// The unlock waits: after every failure on a connection, and after the
// process's fourth failure in a row, whichever connections made them.
constexpr unsigned kFreeProcessFailures = 3;
// The first wait of both the connection's and the process's backoff.
constexpr auto kFirstUnlockWait = std::chrono::seconds(1);
// A connection has no free failures, so its waits run 1, 2, 4, 8, 16 and then 30 s.
constexpr auto kLongestConnectionWait = std::chrono::seconds(30);
// Failures one to three cost nothing process-wide; from the fourth the waits run 1, 2, 4, 8, 16,
// 32 and then 60 s.
constexpr auto kLongestProcessWait = std::chrono::seconds(60);
// Pushes carry a serial no request used.
constexpr uint32_t kPushSerial = 0;
// The protobuf field of our latency stamp on BasicQot, a varint. A push is
// made once with a placeholder whose varint takes nine bytes, as the varint
// of any steady-clock time does when written in nine bytes (a longer form
// than the shortest, which protobuf reads alike), so that the time is
// written in place when the push is posted. The stamp is then the last
// field of the push's only BasicQot, and so the body's last nine bytes.
constexpr int kStampField = 1001;
// A varint carries seven bits a byte, so nine bytes hold bits 0 to 62. Bit 62 being set is what
// makes the placeholder take all nine.
constexpr uint64_t kStampPlaceholder = uint64_t{1} << 62;
constexpr size_t kStampBytes = 9;
// Where the header keeps the body's SHA1 (futu_opend/packet.h).
constexpr size_t kSha1Offset = 16;
// How many codes a subscription line names before it counts the rest.
constexpr size_t kCodesNamed = 8;

template <class Response>
std::string ok_body(Response& response) {
  // Sets only the return type, so a retMsg the caller put in before, such as "unlock success", is
  // sent along.
  response.set_rettype(opend::kSucceed);
  return response.SerializeAsString();
}

// The bar type of a bar subscription; none for QUOTE and ORDER_BOOK.
std::optional<futu::KLType> bar_type_of(futu::SubType t) {
  switch (t) {
    case futu::SubType::K_1M: return futu::KLType::K_1M;
    case futu::SubType::K_3M: return futu::KLType::K_3M;
    case futu::SubType::K_5M: return futu::KLType::K_5M;
    case futu::SubType::K_15M: return futu::KLType::K_15M;
    case futu::SubType::K_30M: return futu::KLType::K_30M;
    case futu::SubType::K_60M: return futu::KLType::K_60M;
    case futu::SubType::K_DAY: return futu::KLType::K_DAY;
    case futu::SubType::K_WEEK: return futu::KLType::K_WEEK;
    case futu::SubType::QUOTE:
    case futu::SubType::ORDER_BOOK: return std::nullopt;
  }
  return std::nullopt;
}

// The bar subscription of a bar type.
futu::SubType sub_type_of(futu::KLType ktype) {
  // Searches bar_type_of for the match, so the pairs are written down in one place only. A new bar
  // type has to be added to this list as well.
  for (futu::SubType t : {futu::SubType::K_1M, futu::SubType::K_3M, futu::SubType::K_5M,
                          futu::SubType::K_15M, futu::SubType::K_30M, futu::SubType::K_60M,
                          futu::SubType::K_DAY, futu::SubType::K_WEEK}) {
    if (bar_type_of(t) == ktype) return t;
  }
  return futu::SubType::K_1M;  // every bar type has its subscription
}

bool is_pushed_type(futu::SubType t) {
  // Bar subscriptions are accepted and remembered, but only these two types are ever sent as
  // pushes.
  return t == futu::SubType::QUOTE || t == futu::SubType::ORDER_BOOK;
}

// The SDK member of a broker number; throws Refusal naming the field.
template <class E>
E member_of(int32_t number, const char* field) {
  std::optional<E> member = opend::from_number<E>(number);
  if (!member) throw Refusal("unknown " + std::string(field) + " " + std::to_string(number));
  return *member;
}

std::string codes_text(const std::vector<Listing>& listings) {
  std::string s;
  for (size_t i = 0; i < listings.size() && i < kCodesNamed; ++i) {
    s += (i ? ", " : "") + listings[i].code;
  }
  // Ten listings give eight codes and "and 2 more".
  if (listings.size() > kCodesNamed) s += " and " + std::to_string(listings.size() - kCodesNamed) + " more";
  return s;
}

std::string types_text(const std::vector<futu::SubType>& types) {
  std::string s;
  for (futu::SubType t : types) s += (s.empty() ? "" : ", ") + name_of(t);
  return s;
}

std::string number_text(double v) {
  char buf[64];
  // Ten significant digits without trailing zeros: 100.0 becomes "100" and 0.5 stays "0.5".
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string seconds_text(std::chrono::steady_clock::duration d) {
  // Rounded up, so 1.2 s reads "2 s" and a client that waits as long as it is told does not come
  // back too early.
  auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return std::to_string(s) + " s";
}

// A fingerprint of what a history request asks for, so that a page key is
// not taken for another request's.
uint32_t history_fingerprint(const std::string& code, const std::string& start,
                             const std::string& end, futu::KLType ktype) {
  // Cut to 32 bits, which is the eight hex digits a page key starts with. The seed is the constant
  // 0, so equal requests give equal fingerprints on every connection.
  return static_cast<uint32_t>(
      derive_seed(0, code + "|" + start + "|" + end, static_cast<int64_t>(ktype)));
}

// The most page keys a connection holds unused; the oldest goes first.
constexpr size_t kMaxPageKeys = 64;

int64_t local_seconds(const Now& now) { return floor_div(now.local_micros, 1000000); }

// Comparable only with another reading of the steady clock on the same machine, as its zero is
// arbitrary.
int64_t steady_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes `nanos` as the stamp of the stamped quote push packet at `at` in
// `bytes` (`size` bytes long), and the SHA1 of its body anew.
void stamp_in_place(std::string& bytes, size_t at, size_t size, uint64_t nanos) {
  char* stamp = bytes.data() + at + size - kStampBytes;
  // Eight bytes with the continuation bit set, lowest seven bits first, then a last byte without
  // it. For 300 that is AC 82, six times 80 and a final 00: nine bytes whatever the value.
  for (size_t i = 0; i + 1 < kStampBytes; ++i) {
    stamp[i] = static_cast<char>((nanos & 0x7f) | 0x80);
    nanos >>= 7;
  }
  stamp[kStampBytes - 1] = static_cast<char>(nanos & 0x7f);
  // Taken after the stamp is written, since it covers the body that now holds the time. The body
  // keeps its length, so the rest of the header stays right.
  const opend::Sha1 sha1 = opend::sha1(std::string_view(bytes).substr(
      at + opend::kHeaderSize, size - opend::kHeaderSize));
  std::memcpy(bytes.data() + at + kSha1Offset, sha1.data(), sha1.size());
}

}  // namespace

// Three clocks for three uses: local wall time for the market and the bars, the steady clock for
// waits and rate limits, which a changed system clock must not disturb, and UTC seconds for the
// global state and keep-alive replies.
Now Now::read() {
  return {now_local_micros(), std::chrono::steady_clock::now(),
          std::chrono::duration_cast<std::chrono::seconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count()};
}

// The later initialisers read the members universe_, options_ and market_, not the parameters,
// which have been moved from by then. Those members must therefore be declared in the class before
// the ones built from them.
Broker::Broker(std::vector<Instrument> instruments, BrokerOptions options, EventLog log,
               Now start)
    : universe_(std::move(instruments)),
      options_(std::move(options)),
      password_md5_(options_.unlock_password ? opend::md5_hex(*options_.unlock_password) : ""),
      log_(std::move(log)),
      market_(universe_, options_.seed, local_seconds(start)),
      history_(options_.seed, floor_div(local_seconds(start), kSecondsPerDay)),
      trading_(universe_, market_),
      unlock_failures_(kFreeProcessFailures, kFirstUnlockWait, kLongestProcessWait) {}

Broker::~Broker() = default;

void Broker::log_line(const std::string& line) const {
  // The log may be left empty. Each call in broker.cpp is made with mu_ held, so a log function
  // that blocks would hold up every connection.
  if (log_) log_(line);
}

namespace {

// Why an InitConnect's packetEncAlgo is refused on a connection that
// encrypts (`encrypted`) or not; empty when it is served. Only the
// broker's default, FTAES_ECB (0), has a documented form; standard AES
// ECB (1) and CBC (2) leave their padding and vector undocumented.
std::string encryption_refusal(const InitConnect::C2S& c2s, bool encrypted) {
  // A client that names no algorithm, or 0, is served with or without encryption; -1 is served
  // only without it, and everything else is refused either way.
  if (!c2s.has_packetencalgo()) return "";
  const int32_t algo = c2s.packetencalgo();
  if (algo == 0) return "";
  if (algo == 1 || algo == 2) {
    return "packetEncAlgo " + std::to_string(algo) + (algo == 1 ? " (AES ECB)" : " (AES CBC)") +
           " is not served: this broker encrypts with FTAES_ECB (0) only";
  }
  if (algo != -1) return "packetEncAlgo " + std::to_string(algo) + " is no known algorithm";
  if (!encrypted) return "";
  return "packetEncAlgo -1 (none) is not served on an encrypted connection: this broker "
         "encrypts every packet after InitConnect with FTAES_ECB (0)";
}

}  // namespace

// Either a session is made and its id returned, or the refusal is posted to `out` and nothing is
// kept. An empty `conn_aes_key` means that the connection does not encrypt.
std::optional<SessionId> Broker::open_session(const std::string& peer, uint32_t serial,
                                              const InitConnect::Request& request,
                                              std::shared_ptr<Outbox> out,
                                              const std::string& conn_aes_key) {
  std::lock_guard lock(mu_);
  const InitConnect::C2S& c2s = request.c2s();
  std::string text;
  // A missing pushProtoFmt counts as protobuf, like an explicit 0.
  if (c2s.has_pushprotofmt() && c2s.pushprotofmt() != 0) {
    text = "pushProtoFmt " + std::to_string(c2s.pushprotofmt()) +
           " is not served: this broker pushes protobuf (0) only";
  } else {
    text = encryption_refusal(c2s, !conn_aes_key.empty());
  }
  if (!text.empty()) {
    log_line("connection from " + peer + ": InitConnect refused: " + text);
    out->post(opend::encode_packet(opend::kInitConnect, serial,
                                   refusal_body(opend::kFailed, text)));
    return std::nullopt;
  }
  // Taken only after the checks, so a refused connection uses up no id.
  const SessionId id = next_session_++;
  // The Backoff starts with no free failures, so the first wrong password on a connection already
  // brings a wait. `out` is moved from here on, hence s.out below.
  Session s{id, peer, std::move(out), {}, {},
            Backoff(0, kFirstUnlockWait, kLongestConnectionWait), 0, {}};
  InitConnect::Response reply;
  InitConnect::S2C* s2c = reply.mutable_s2c();
  s2c->set_serverver(kServerVer);
  s2c->set_loginuserid(kLoginUserId);
  s2c->set_connid(id);
  // Without an RSA key no AES key is offered, whatever packetEncAlgo
  // asked: nothing is encrypted, as with an OpenD that has none configured.
  s2c->set_connaeskey(conn_aes_key);
  s2c->set_keepaliveinterval(kKeepAliveSeconds);
  // Posted while mu_ is held and before the session is in sessions_, so no push can reach the
  // client ahead of its InitConnect reply.
  s.out->post(opend::encode_packet(opend::kInitConnect, serial, ok_body(reply)));
  log_line("connection " + std::to_string(id) + " opened from " + peer + ": clientID '" +
           printable(c2s.clientid()) + "', clientVer " + std::to_string(c2s.clientver()) +
           (conn_aes_key.empty() ? "" : ", encrypted"));
  sessions_.emplace(id, std::move(s));
  return id;
}

void Broker::close_session(SessionId id) {
  std::lock_guard lock(mu_);
  // Takes the subscriptions, push accounts, page keys and failure count with it. An unlock is not
  // the session's and stays. An id that is not there does nothing.
  sessions_.erase(id);
}

// The answer overload for the message fills in the Call: a finished body, or a `build` to run
// later, and the order events and first pushes that must follow the reply. This method alone posts
// them, in that order.
void Broker::handle(SessionId id, uint32_t serial, const DecodedRequest& request,
                    const Now& now) {
  std::unique_lock lock(mu_);
  auto it = sessions_.find(id);
  // The session was closed before its request got here, so there is nobody to reply to.
  if (it == sessions_.end()) return;
  Session& s = it->second;
  Call call{s, now, {}, {}, {}, {}};
  std::string body;
  // The request could not be decoded. It still gets a reply, with the return code and text the
  // decoder gave, and the session stays open.
  if (!request.message) {
    log_line("connection " + std::to_string(id) + ": refused: " + request.error);
    body = refusal_body(request.ret, request.error);
  } else {
    try {
      std::visit([&](const auto& m) { answer(call, m); }, *request.message);
      body = std::move(call.body);
    } catch (const Refusal& e) {
      // An answer may throw after filling part of the call; clearing it leaves the refusal as the
      // only thing sent. What the answer had already changed in the session or broker, such as a
      // used trade serial, is not undone.
      call.build = nullptr;
      call.events.clear();
      call.first_pushes.clear();
      log_line("connection " + std::to_string(id) + ": " + protocol_name(request.proto_id) +
               " refused: " + e.what());
      body = refusal_body(opend::kFailed, e.what());
    }
  }
  if (call.events.empty() && call.first_pushes.empty()) {
    // Nothing needs to follow it: made and encoded outside the lock.
    const std::shared_ptr<Outbox> out = s.out;
    // From here another thread may close the session, so `s` must not be used any more. The copied
    // pointer above keeps the Outbox alive.
    lock.unlock();
    // Made without locking, since only a call with a `build` takes the turn. It is taken after mu_
    // is let go, so a client waiting its turn never holds up the broker.
    std::unique_lock turn(build_turn_, std::defer_lock);
    if (call.build) {
      // Heavy replies are built one at a time: however many clients ask
      // for them, the others' requests and the market find a CPU free.
      turn.lock();
      body = call.build();
    }
    out->post(opend::encode_packet(request.proto_id, serial, body));
    return;
  }
  // The reply goes out before the pushes of the changes it caused.
  s.out->post(opend::encode_packet(request.proto_id, serial, body));
  // Still under mu_, so no market step can slip its own pushes in between the reply and these.
  route(call.events);
  const StepTimes times(now.local_micros);
  for (const auto& [code, type] : call.first_pushes) {
    // The lookups by code cannot miss: the pairs were added together with their subscriptions in
    // this same call, and the lock has been held since.
    const InstrumentMarket& m = market_.at(*s.subscriptions.at(code).listing.instrument);
    s.out->post(type == futu::SubType::QUOTE ? quote_packet(code, m, times)
                                             : book_packet(code, m, times));
  }
}

// ---- connection ----

void Broker::answer(Call&, const InitConnect::Request&) {
  // The first InitConnect goes to open_session, so one that arrives here belongs to a session that
  // already exists.
  throw Refusal("InitConnect was answered already on this connection");
}

void Broker::answer(Call& call, const GetGlobalState::Request&) {
  GetGlobalState::Response reply;
  fill_global_state(*reply.mutable_s2c(), local_seconds(call.now), call.now.utc_seconds,
                    call.session.id);
  call.body = ok_body(reply);
}

void Broker::answer(Call& call, const KeepAlive::Request&) {
  KeepAlive::Response reply;
  reply.mutable_s2c()->set_time(call.now.utc_seconds);
  call.body = ok_body(reply);
}

// ---- quotes ----

Listing Broker::listing_of(const Qot_Common::Security& security) const {
  // Two things end in the same refusal: a market number that has no code prefix, and a code the
  // universe does not list. The first has no joined code to show, so the text falls back to the
  // number, a dot and the symbol.
  std::optional<std::string> code = opend::join_code(security.market(), security.code());
  std::optional<Listing> listing = code ? universe_.resolve(*code) : std::nullopt;
  if (!listing) {
    throw Refusal("unknown stock " + printable(code.value_or(
                                         std::to_string(security.market()) + "." + security.code())));
  }
  return *listing;
}

void Broker::answer(Call& call, const Qot_Sub::Request& r) {
  const Qot_Sub::C2S& c2s = r.c2s();
  Session& s = call.session;
  // Wins over all other fields: any securities and types named in the same request are not looked
  // at.
  if (c2s.isunsuball()) {
    s.subscriptions.clear();
    log_line("connection " + std::to_string(s.id) + ": unsubscribed everything");
    Qot_Sub::Response reply;
    call.body = ok_body(reply);
    return;
  }
  if (c2s.securitylist_size() == 0 || c2s.subtypelist_size() == 0) {
    throw Refusal("securityList and subTypeList must each name at least one entry");
  }
  // All securities and types are resolved before the first change, so an unknown one at the end of
  // the list refuses the request with the subscriptions as they were.
  std::vector<Listing> listings;
  for (const Qot_Common::Security& security : c2s.securitylist()) {
    listings.push_back(listing_of(security));
  }
  std::vector<futu::SubType> types;
  for (int32_t t : c2s.subtypelist()) types.push_back(member_of<futu::SubType>(t, "subType"));
  // A client that does not mention the first push gets it.
  const bool first_push = !c2s.has_isfirstpush() || c2s.isfirstpush();
  for (const Listing& listing : listings) {
    if (!c2s.issuborunsub()) {
      auto it = s.subscriptions.find(listing.code);
      // Unsubscribing from a code that was never subscribed is passed over and still answered with
      // success.
      if (it == s.subscriptions.end()) continue;
      for (futu::SubType t : types) {
        it->second.types.erase(t);
        it->second.pushed.erase(t);
      }
      // A code without types left is removed, so the map holds only codes that are subscribed to
      // something.
      if (it->second.types.empty()) s.subscriptions.erase(it);
      continue;
    }
    Subscription& sub = s.subscriptions[listing.code];
    sub.listing = listing;
    for (futu::SubType t : types) {
      sub.types.insert(t);
      // Without the flag the type's push registration stays as it was: a subscription alone
      // registers none and ends none.
      if (!c2s.has_isregorunregpush()) continue;
      if (!c2s.isregorunregpush()) {
        sub.pushed.erase(t);
      } else if (sub.pushed.insert(t).second && first_push && is_pushed_type(t)) {
        // Only a registration that is new gets a first push; registering the same type again sends
        // nothing extra. They are collected here and sent by handle after the reply.
        call.first_pushes.emplace_back(listing.code, t);
      }
    }
  }
  std::string pushes = !c2s.has_isregorunregpush() ? ""
                       : c2s.isregorunregpush()    ? " (pushes registered)"
                                                   : " (pushes unregistered)";
  log_line("connection " + std::to_string(s.id) + ": " +
           (c2s.issuborunsub() ? "subscribed " : "unsubscribed ") + codes_text(listings) +
           (c2s.issuborunsub() ? " to " : " from ") + types_text(types) + pushes);
  Qot_Sub::Response reply;
  call.body = ok_body(reply);
}

void Broker::answer(Call& call, const Qot_GetKL::Request& r) {
  const Qot_GetKL::C2S& c2s = r.c2s();
  const futu::KLType ktype = member_of<futu::KLType>(c2s.kltype(), "klType");
  member_of<futu::AuType>(c2s.rehabtype(), "rehabType");  // no corporate actions: all alike
  const Listing listing = listing_of(c2s.security());
  const auto& subs = call.session.subscriptions;
  auto it = subs.find(listing.code);
  const futu::SubType needed = sub_type_of(ktype);
  // A subscription to exactly this bar type is needed, but not a push registration: being
  // subscribed to the quote or to another bar type is not enough.
  if (it == subs.end() || !it->second.types.count(needed)) {
    throw Refusal("subscribe " + listing.code + " to " + name_of(needed) +
                  " before asking for its current bars");
  }
  if (c2s.reqnum() < 1 || c2s.reqnum() > kMaxCurBars) {
    throw Refusal("reqNum must be between 1 and 1000");
  }
  const InstrumentMarket& m = market_.at(*listing.instrument);
  Qot_GetKL::Response reply;
  Qot_GetKL::S2C* s2c = reply.mutable_s2c();
  *s2c->mutable_security() = c2s.security();
  s2c->set_name(listing.instrument->name);
  // The conversion to an unsigned size is sound because reqNum was checked to be 1 to 1000 above.
  for (const LiveBar& bar : m.recent_bars(ktype, static_cast<size_t>(c2s.reqnum()))) {
    fill_live_bar(*s2c->add_kllist(), ktype, listing.instrument->kind, bar);
  }
  call.body = ok_body(reply);
}

void Broker::answer(Call& call, const Qot_GetCapitalDistribution::Request& r) {
  const Listing listing = listing_of(r.c2s().security());
  const InstrumentKind kind = listing.instrument->kind;
  if (kind != InstrumentKind::HK_STOCK && kind != InstrumentKind::US_STOCK) {
    throw Refusal("no capital distribution for " + listing.code + ": stocks only");
  }
  Qot_GetCapitalDistribution::Response reply;
  fill_capital(*reply.mutable_s2c(), market_.at(*listing.instrument).capital_flow(),
               local_seconds(call.now));
  call.body = ok_body(reply);
}

// Works in two parts. Checks, rate limit, page key and row range are settled here under the lock;
// the bars are made later by call.build.
void Broker::answer(Call& call, const Qot_RequestHistoryKL::Request& r) {
  const Qot_RequestHistoryKL::C2S& c2s = r.c2s();
  const futu::KLType ktype = member_of<futu::KLType>(c2s.kltype(), "klType");
  member_of<futu::AuType>(c2s.rehabtype(), "rehabType");
  const Listing listing = listing_of(c2s.security());
  const std::string& code = listing.code;
  const std::string& start = c2s.begintime();
  const std::string& end = c2s.endtime();
  if (ktype != futu::KLType::K_1M && ktype != futu::KLType::K_DAY) {
    throw Refusal("history is served for K_1M and K_DAY only");
  }
  std::optional<int64_t> start_day = parse_date(start), end_day = parse_date(end);
  if (!start_day || !end_day) {
    throw Refusal("beginTime and endTime must be dates such as 2024-06-03, not '" +
                  printable(start) + "' and '" + printable(end) + "'");
  }
  // Equal dates pass and ask for a single day.
  if (*start_day > *end_day) throw Refusal("beginTime " + start + " is after endTime " + end);
  const int64_t max_count = c2s.has_maxackklnum() ? c2s.maxackklnum() : kMaxPageRows;
  if (max_count < 1) throw Refusal("maxAckKLNum must be positive");

  const uint32_t fingerprint = history_fingerprint(code, start, end, ktype);
  size_t offset = 0;
  if (c2s.has_nextreqkey()) {
    offset = take_page_key(call.session, c2s.nextreqkey(), fingerprint);
  } else {
    // Only a first page counts against the limit. Later pages show a key instead, so a long
    // download is not stopped halfway by its own number of pages.
    count_against(history_window_, opend::kHistoryFirstPageLimit, call.now);
  }
  const HistoryRange range{listing.instrument, ktype, *start_day, *end_day,
                           local_seconds(call.now)};
  const size_t total = history_.count(range);
  // The inner min keeps the unsigned subtraction from wrapping when the offset lies past the end.
  // With 2500 rows and full pages, the three requests get 1000, 1000 and 500.
  const auto rows = std::min(static_cast<size_t>(std::min(max_count, kMaxPageRows)),
                             total - std::min(offset, total));
  const size_t next = offset + rows;
  std::string key;
  // In the same example `next` is 1000, 2000 and 2500: the first two pages get a key, the third
  // does not.
  if (next < total) {
    char text[32];
    // Eight hex digits of fingerprint and sixteen of a counter, 24 characters in all. The counter
    // runs across connections, so two pages never share a key, even for the same request.
    std::snprintf(text, sizeof text, "%08x%016llx", fingerprint,
                  static_cast<unsigned long long>(next_page_key_++));
    key = text;
    std::deque<PageKey>& keys = call.session.page_keys;
    // Making room drops the oldest key. A client that comes back with it is refused as if it had
    // been used.
    if (keys.size() == kMaxPageKeys) keys.pop_front();
    keys.push_back({key, fingerprint, next});
  }
  // Rows are counted from 1 here, while offsets count from 0: the second page of 2500 rows reads
  // "rows 1001-2000 of 2500".
  log_line("connection " + std::to_string(call.session.id) + ": history " + code + " " +
           name_of(ktype) + " " + start + ".." + end + ": rows " +
           std::to_string(offset + 1) + "-" + std::to_string(next) + " of " +
           std::to_string(total));
  // The page's bars are made and encoded with the lock let go: a client
  // that asks for page after page holds up no other.
  const int64_t fields = c2s.has_needklfieldsflag() ? c2s.needklfieldsflag() : kAllKLFields;
  // Runs in handle after mu_ is let go, so it holds copies and must not refer to the session. The
  // instrument it points to belongs to the universe, which lives as long as the broker.
  call.build = [this, range, offset, rows, fields, key, security = c2s.security()] {
    Qot_RequestHistoryKL::Response reply;
    Qot_RequestHistoryKL::S2C* s2c = reply.mutable_s2c();
    *s2c->mutable_security() = security;
    s2c->set_name(range.instrument->name);
    for (const HistoryBar& bar : history_.slice(range, offset, rows)) {
      fill_history_bar(*s2c->add_kllist(), range.instrument->kind, bar, fields);
    }
    // The missing key is how a client learns that this was the last page.
    if (!key.empty()) s2c->set_nextreqkey(key);
    return ok_body(reply);
  };
}

// Gives the offset a page key stands for and uses the key up. Keys belong to the session, so one
// from another connection is not found.
size_t Broker::take_page_key(Session& session, const std::string& key, uint32_t request) {
  std::deque<PageKey>& keys = session.page_keys;
  auto it = std::find_if(keys.begin(), keys.end(), [&](const PageKey& k) { return k.key == key; });
  if (it == keys.end()) {
    throw Refusal("nextReqKey was used already or not given on this connection: each continues "
                  "its request once");
  }
  // Thrown before the erase, so a key sent with the wrong request stays usable for the right one.
  if (it->request != request) throw Refusal("nextReqKey does not continue this request");
  const size_t offset = it->offset;
  keys.erase(it);
  return offset;
}

// ---- accounts ----

void Broker::answer(Call& call, const Trd_GetAccList::Request& r) {
  const int32_t category = r.c2s().trdcategory();
  if (category < 0 || category > 3) {
    throw Refusal("unknown trdCategory " + std::to_string(category));
  }
  Trd_GetAccList::Response reply;
  Trd_GetAccList::S2C* s2c = reply.mutable_s2c();
  for (const AccountEntry& e : account_entries()) {
    // Category 0 (unknown, or none given) lists every account.
    if (category == 0 || e.category == category) fill_account(*s2c->add_acclist(), e);
  }
  call.body = ok_body(reply);
}

void Broker::answer(Call& call, const Trd_SubAccPush::Request& r) {
  // Gathered apart from the session's set, so one unknown id refuses the request and leaves the
  // old accounts in place. Duplicates fall together, and an empty list ends the trade pushes.
  std::set<uint64_t> ids;
  for (uint64_t id : r.c2s().accidlist()) {
    if (!account_by_id(id)) throw Refusal("unknown account " + std::to_string(id));
    ids.insert(id);
  }
  // The list is the whole set of accounts to push for, not an addition.
  call.session.push_accounts = std::move(ids);
  std::string names;
  for (uint64_t id : call.session.push_accounts) names += (names.empty() ? "" : ", ") + std::to_string(id);
  log_line("connection " + std::to_string(call.session.id) + ": trade pushes for accounts [" +
           names + "]");
  Trd_SubAccPush::Response reply;
  call.body = ok_body(reply);
}

// Every trade request that carries a header passes here: the account must exist, be of the
// environment named and hold the market right. Account 2001000001, with rights for markets 1 and
// 2, is refused for trdMarket 5.
const AccountEntry& Broker::account_of(const Trd_Common::TrdHeader& h) const {
  const AccountEntry* e = account_by_id(h.accid());
  if (!e) throw Refusal("unknown account " + std::to_string(h.accid()));
  if (h.trdenv() != opend::number(e->key.env)) {
    throw Refusal("account " + std::to_string(e->id) + " is a " +
                  name_of(e->key.env) + " account, not of trdEnv " +
                  std::to_string(h.trdenv()));
  }
  if (std::find(e->markets.begin(), e->markets.end(), h.trdmarket()) == e->markets.end()) {
    throw Refusal("account " + std::to_string(e->id) + " has no rights for trdMarket " +
                  std::to_string(h.trdmarket()));
  }
  return *e;
}

void Broker::check_packet_id(Call& call, const Common::PacketID& id) {
  if (id.connid() != call.session.id) {
    throw Refusal("packetID.connID " + std::to_string(id.connid()) +
                  " is not this connection's (" + std::to_string(call.session.id) + ")");
  }
  // The field exists so that a trade write sent twice is done once.
  uint32_t& last = call.session.last_trade_serial;
  // The count starts at 0, so the first trade write needs a serial of at least 1. Gaps are fine;
  // equal or smaller serials are not.
  if (id.serialno() <= last) {
    throw Refusal("packetID.serialNo " + std::to_string(id.serialno()) +
                  " does not increase on this connection (the last trade write's was " +
                  std::to_string(last) + "): a repeated trade write is not done again");
  }
  // Noted before the order itself is checked, so a write refused further on has used its serial,
  // and the next try needs a higher one.
  last = id.serialno();
}

void Broker::require_unlock(futu::TrdEnv env, std::string_view what) const {
  if (env == futu::TrdEnv::REAL && !unlocked_) {
    throw Refusal(std::string(what) + " in the real account needs unlock_trade first");
  }
}

void Broker::count_against(opend::SlidingWindow& window, const opend::RequestLimit& limit,
                           const Now& now) {
  // With rate limits off the window is not touched at all. Otherwise try_acquire both asks and
  // counts, so this is called once per request.
  if (!options_.rate_limits || window.try_acquire(now.mono)) return;
  throw Refusal("too frequent: at most " + std::to_string(limit.count) + " " +
                std::string(limit.what) + " requests in " + std::to_string(limit.window.count()) +
                " seconds" + (limit.per_account ? " per account" : "") + "; try again in " +
                opend::wait_text(window.next_allowed(now.mono) - now.mono));
}

opend::SlidingWindow& Broker::account_window(std::map<AccountKey, opend::SlidingWindow>& windows,
                                             AccountKey key, const opend::RequestLimit& limit) {
  // Makes the account's window at its first use and finds the same one afterwards. A std::map does
  // not move its entries, so the reference stays valid as other accounts are added.
  return windows.try_emplace(key, limit).first->second;
}

// Simulated accounts need no unlock. An unlock holds for the whole process,
// every connection, until a lock or the end of the process.
void Broker::answer(Call& call, const Trd_UnlockTrade::Request& r) {
  Session& s = call.session;
  const std::string who = "connection " + std::to_string(s.id);
  // Comes before everything else, so lock requests and attempts refused for waiting count as well.
  count_against(unlock_window_, opend::kUnlockLimit, call.now);
  Trd_UnlockTrade::Response reply;
  if (!r.c2s().unlock()) {
    // Locking needs no password and takes effect at once for all connections.
    unlocked_ = false;
    log_line(who + ": trading locked");
    reply.set_retmsg("lock success");
    call.body = ok_body(reply);
    return;
  }
  if (!options_.unlock_password) {
    throw Refusal(
        "unlock refused: this broker has no trade password configured "
        "(set FUTU_SIM_UNLOCK_PWD or start it with --pwd-file)");
  }
  // The longer wait decides. A connection's own count ends with the connection, so the
  // process-wide one is what still slows a client that reconnects after each failure.
  const auto wait = std::max(s.unlock_failures.wait_at(call.now.mono),
                             unlock_failures_.wait_at(call.now.mono));
  if (wait > wait.zero()) {
    // An attempt made too early is refused before the password is looked at and is not counted as
    // a failure, so it does not lengthen the wait.
    throw Refusal("unlock refused: too many failed attempts; try again in " + seconds_text(wait));
  }
  // The client sends an MD5 digest, not the password. The comparison takes the same time wherever
  // the two differ, so timing does not tell how much of a guess was right.
  if (!opend::equal_in_constant_time(r.c2s().pwdmd5(), password_md5_)) {
    s.unlock_failures.failed(call.now.mono);
    unlock_failures_.failed(call.now.mono);
    log_line(who + ": unlock failed: " + std::to_string(s.unlock_failures.failures()) +
             " failures in a row on this connection, " +
             std::to_string(unlock_failures_.failures()) + " in the process");
    throw Refusal("unlock refused: wrong password");
  }
  // Clears this connection's count and the process's; other connections keep theirs.
  s.unlock_failures.succeeded();
  unlock_failures_.succeeded();
  unlocked_ = true;
  log_line(who + ": trading unlocked for every connection");
  reply.set_retmsg("unlock success");
  call.body = ok_body(reply);
}

// ---- orders ----

void Broker::answer(Call& call, const Trd_PlaceOrder::Request& r) {
  const Trd_PlaceOrder::C2S& c2s = r.c2s();
  check_packet_id(call, c2s.packetid());
  const AccountEntry& account = account_of(c2s.header());
  const futu::TrdEnv env = account.key.env;
  std::optional<int32_t> market =
      c2s.has_secmarket() ? opend::qot_market_of(c2s.secmarket()) : std::nullopt;
  // A missing secMarket ends here too, as the broker does not guess the market from the code.
  if (!market) throw Refusal("secMarket " + std::to_string(c2s.secmarket()) + " is not one this broker lists");
  Qot_Common::Security security;
  security.set_market(*market);
  security.set_code(c2s.code());
  const Listing listing = listing_of(security);
  // Depends on the account's environment as well as the instrument: a Hong Kong future goes to
  // market 5 for the real account and to 10 for the simulated one.
  const int32_t trd_market = trd_market_of(listing.instrument->kind, env);
  if (trd_market != c2s.header().trdmarket()) {
    throw Refusal(listing.code + " trades in trdMarket " + std::to_string(trd_market) +
                  ", not in the header's " + std::to_string(c2s.header().trdmarket()));
  }
  PlaceRequest p;
  p.account = account.key;
  p.code = listing.code;
  p.side = member_of<futu::TrdSide>(c2s.trdside(), "trdSide");
  p.type = member_of<futu::OrderType>(c2s.ordertype(), "orderType");
  p.qty = c2s.qty();
  p.price = c2s.price();
  // The fields are checked first, so a malformed order does not use up the placement allowance.
  // From here the order is unlock, limit, engine: a locked account costs no allowance either, but
  // an order the engine refuses does.
  require_unlock(env, "trading");
  count_against(account_window(placement_windows_, account.key, opend::kPlacementLimit),
                opend::kPlacementLimit, call.now);
  TradeResult result = trading_.place(p, local_seconds(call.now));
  // The engine returns its refusal as a value; thrown here, it takes the same way out as all the
  // others.
  if (result.refusal) throw Refusal(*result.refusal);
  const SimOrder& o = result.order;
  log_line("order " + o.id + " placed by connection " + std::to_string(call.session.id) + ": " +
           account_market_name(account.key.market) + " " + name_of(env) + " " +
           name_of(p.side) + " " + number_text(o.qty) + " " + p.code + " " +
           (p.type == futu::OrderType::MARKET ? "at market" : "limit " + number_text(o.price)));
  Trd_PlaceOrder::Response reply;
  Trd_PlaceOrder::S2C* s2c = reply.mutable_s2c();
  *s2c->mutable_header() = c2s.header();
  // The engine keeps ids as text and the protocol wants a number, so order ids must be plain
  // decimal digits.
  s2c->set_orderid(std::stoull(o.id));
  s2c->set_orderidex(o.id);
  // What the order set off, possibly a fill. handle routes it after the reply, so the client knows
  // the order id before the first push about it.
  call.events = std::move(result.events);
  call.body = ok_body(reply);
}

void Broker::answer(Call& call, const Trd_ModifyOrder::Request& r) {
  const Trd_ModifyOrder::C2S& c2s = r.c2s();
  check_packet_id(call, c2s.packetid());
  const AccountEntry& account = account_of(c2s.header());
  if (c2s.forall()) throw Refusal("forAll is not supported: cancel one order at a time");
  if (member_of<futu::ModifyOrderOp>(c2s.modifyorderop(), "modifyOrderOp") !=
      futu::ModifyOrderOp::CANCEL) {
    throw Refusal("only the cancel operation (modifyOrderOp 2) is supported");
  }
  require_unlock(account.key.env, "cancelling");
  // Cancels have windows of their own, so placing many orders does not keep an account from
  // cancelling them.
  count_against(account_window(modify_windows_, account.key, opend::kModifyLimit),
                opend::kModifyLimit, call.now);
  const std::string order_id = std::to_string(c2s.orderid());
  // The account key goes along with the id, so the engine knows in whose name the cancel is made.
  TradeResult result = trading_.cancel(account.key, order_id, local_seconds(call.now));
  if (result.refusal) throw Refusal(*result.refusal);
  log_line("order " + order_id + " " + name_of(result.order.status) +
           " by connection " + std::to_string(call.session.id));
  Trd_ModifyOrder::Response reply;
  Trd_ModifyOrder::S2C* s2c = reply.mutable_s2c();
  *s2c->mutable_header() = c2s.header();
  s2c->set_orderid(c2s.orderid());
  s2c->set_orderidex(order_id);
  call.events = std::move(result.events);
  call.body = ok_body(reply);
}

void Broker::answer(Call& call, const Trd_GetFunds::Request& r) {
  const AccountEntry& account = account_of(r.c2s().header());
  Trd_GetFunds::Response reply;
  Trd_GetFunds::S2C* s2c = reply.mutable_s2c();
  *s2c->mutable_header() = r.c2s().header();
  fill_funds(*s2c->mutable_funds(), trading_.account_info(account.key));
  call.body = ok_body(reply);
}

void Broker::answer(Call& call, const Trd_GetPositionList::Request& r) {
  const AccountEntry& account = account_of(r.c2s().header());
  Trd_GetPositionList::Response reply;
  Trd_GetPositionList::S2C* s2c = reply.mutable_s2c();
  *s2c->mutable_header() = r.c2s().header();
  for (const PositionRow& row : trading_.positions(account.key)) {
    fill_position(*s2c->add_positionlist(), row);
  }
  call.body = ok_body(reply);
}

// Today's orders and fills, from what the broker keeps: a restarted OpenD
// still lists them.
void Broker::answer(Call& call, const Trd_GetOrderList::Request& r) {
  const AccountEntry& account = account_of(r.c2s().header());
  Trd_GetOrderList::Response reply;
  Trd_GetOrderList::S2C* s2c = reply.mutable_s2c();
  *s2c->mutable_header() = r.c2s().header();
  for (const SimOrder& order : trading_.orders(account.key)) {
    fill_order(*s2c->add_orderlist(), order);
  }
  call.body = ok_body(reply);
}

void Broker::answer(Call& call, const Trd_GetOrderFillList::Request& r) {
  const AccountEntry& account = account_of(r.c2s().header());
  // The same rule as for pushes: route sends no fills for simulated accounts either.
  if (account.key.env != futu::TrdEnv::REAL) {
    throw Refusal("simulated accounts have no fill list");
  }
  Trd_GetOrderFillList::Response reply;
  Trd_GetOrderFillList::S2C* s2c = reply.mutable_s2c();
  *s2c->mutable_header() = r.c2s().header();
  for (const auto& [order, fill] : trading_.fills(account.key)) {
    fill_order_fill(*s2c->add_orderfilllist(), order, fill);
  }
  call.body = ok_body(reply);
}

void Broker::forget_unlock() {
  std::lock_guard lock(mu_);
  // Clears the flag alone: sessions and subscriptions go on, and the next order or cancel in a
  // real account needs a new unlock.
  unlocked_ = false;
}

// ---- pushes ----

void Broker::route(const std::vector<OrderEvent>& events) {
  for (const OrderEvent& e : events) {
    const SimOrder& o = e.order;
    if (e.fill) {
      log_line("order " + o.id + " " + name_of(o.status) + ": " +
               number_text(e.fill->qty) + " @ " + number_text(e.fill->price) + " (" +
               number_text(o.dealt_qty) + " of " + number_text(o.qty) + ")");
    }
    const uint64_t account = account_entry(o.account).id;
    // Encoded when the first interested session is met and reused for the rest. That works because
    // a push holds nothing of the receiving session: its serial is the same for all.
    std::string order_packet, fill_packet;
    for (auto& [id, s] : sessions_) {
      if (!s.push_accounts.count(account)) continue;
      if (order_packet.empty()) {
        Trd_UpdateOrder::Response push;
        fill_order_header(*push.mutable_s2c()->mutable_header(), o);
        fill_order(*push.mutable_s2c()->mutable_order(), o);
        order_packet = opend::encode_packet(opend::kTrdUpdateOrder, kPushSerial, ok_body(push));
      }
      s.out->post(order_packet);
      // The broker sends no fill pushes for simulated accounts.
      if (!e.fill || o.account.env != futu::TrdEnv::REAL) continue;
      if (fill_packet.empty()) {
        Trd_UpdateOrderFill::Response push;
        fill_order_header(*push.mutable_s2c()->mutable_header(), o);
        fill_order_fill(*push.mutable_s2c()->mutable_orderfill(), o, *e.fill);
        fill_packet =
            opend::encode_packet(opend::kTrdUpdateOrderFill, kPushSerial, ok_body(push));
      }
      s.out->post(fill_packet);
    }
  }
}

std::string Broker::quote_packet(const std::string& code, const InstrumentMarket& m,
                                 const StepTimes& times) {
  // One message object serves all quotes, since protobuf's Clear keeps the memory for the next
  // one. It is shared state, so the caller must hold mu_.
  quote_push_.Clear();
  Qot_Common::BasicQot* quote = quote_push_.mutable_s2c()->add_basicqotlist();
  fill_basic_qot(*quote, code, m, times);
  if (!options_.stamp) {
    return opend::encode_packet(opend::kQotUpdateBasicQot, kPushSerial, ok_body(quote_push_));
  }
  quote->mutable_unknown_fields()->AddVarint(kStampField, kStampPlaceholder);
  std::string packet =
      opend::encode_packet(opend::kQotUpdateBasicQot, kPushSerial, ok_body(quote_push_));
  // stamp_in_place writes the body's last nine bytes: they must be the
  // placeholder's.
  static const std::string placeholder = [] {
    // The field's tag and its nine bytes, made once. Serialised as partial because the other
    // fields of this BasicQot, required ones among them, are not set.
    Qot_Common::BasicQot q;
    q.mutable_unknown_fields()->AddVarint(kStampField, kStampPlaceholder);
    return q.SerializePartialAsString();
  }();
  if (!std::string_view(packet).ends_with(placeholder)) {
    // Not a Refusal, so handle does not turn it into a reply: it means that the message layout no
    // longer fits stamp_in_place, which would otherwise overwrite other data.
    throw std::logic_error("the stamp is not the quote push's last field");
  }
  return packet;
}

std::string Broker::book_packet(const std::string& code, const InstrumentMarket& m,
                                const StepTimes& times) {
  book_push_.Clear();
  fill_order_book(*book_push_.mutable_s2c(), code, m, times);
  return opend::encode_packet(opend::kQotUpdateOrderBook, kPushSerial, ok_body(book_push_));
}

// Prices move first, then resting orders are matched against them, then the market data goes out.
// A client therefore gets the push of a fill before the quotes and books of the same step.
void Broker::step(double dt_seconds, const Now& now) {
  std::lock_guard lock(mu_);
  const int64_t seconds = local_seconds(now);
  market_.step(dt_seconds, seconds);
  for (const Instrument& i : universe_.instruments()) route(trading_.match(i, seconds));
  publish_market_data(now);
}

// A batch per session per step, or each push on its own. A code's packets
// are encoded once a step for all sessions; a stamped quote gets its time
// as it is posted.
void Broker::publish_market_data(const Now& now) {
  // One set of times for the whole step, so all its packets agree.
  const StepTimes times(now.local_micros);
  std::map<std::string, std::string> quotes, books;
  // Runs `make` for a code's first session only and returns the stored packet to the others. The
  // references stay valid as the map grows.
  auto once = [](std::map<std::string, std::string>& made, const std::string& code,
                 const auto& make) -> const std::string& {
    auto [it, fresh] = made.try_emplace(code);
    if (fresh) it->second = make();
    return it->second;
  };
  std::string batch;
  // Positions and not pointers, since the batch may move in memory as packets are added.
  std::vector<std::pair<size_t, size_t>> stamped;  // where in the batch, how long
  auto post = [&](Session& s) {
    // A session with nothing registered, or whose pushes have all gone out one by one, gets no
    // empty post.
    if (batch.empty()) return;
    if (!stamped.empty()) {
      // Read once per post, as late as possible, so all quotes of a batch carry the same time. The
      // stamps go into the batch; the stored packets keep the placeholder for the next session.
      const auto nanos = static_cast<uint64_t>(steady_nanos());
      for (const auto& [at, size] : stamped) stamp_in_place(batch, at, size, nanos);
    }
    s.out->post(batch);
    batch.clear();
    stamped.clear();
  };
  for (auto& [id, s] : sessions_) {
    for (const auto& subscribed : s.subscriptions) {
      // Named, not bound: clang 14 lets no lambda capture a structured binding.
      const std::string& code = subscribed.first;
      const auto& sub = subscribed.second;
      const InstrumentMarket& m = market_.at(*sub.listing.instrument);
      if (sub.pushed.count(futu::SubType::QUOTE)) {
        const std::string& quote = once(quotes, code, [&] { return quote_packet(code, m, times); });
        // Noted before the packet is added, when the batch's size is still the packet's start:
        // after a quote of 300 bytes and a book of 900, the next quote is at 1200.
        if (options_.stamp) stamped.emplace_back(batch.size(), quote.size());
        batch += quote;
        if (options_.write_each_push) post(s);
      }
      if (sub.pushed.count(futu::SubType::ORDER_BOOK)) {
        batch += once(books, code, [&] { return book_packet(code, m, times); });
        if (options_.write_each_push) post(s);
      }
    }
    // Sends what the session's codes gathered. The batch is empty again afterwards, so nothing
    // carries over to the next session.
    post(s);
  }
}

}  // namespace sim_broker
