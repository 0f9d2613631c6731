#include "broker.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "civil_time.h"
#include "futu_wire/frame.h"
#include "rng.h"
#include "wire_tables.h"

namespace sim_broker {
namespace {

using futu_wire::Reply;

constexpr auto kLimitWindow = std::chrono::seconds(30);
constexpr size_t kHistoryFirstPages = 60;
constexpr size_t kPlacements = 15;
constexpr size_t kCancellations = 20;
// The most rows a history page holds, whatever max_count asks for.
constexpr int64_t kMaxPageRows = 1000;
constexpr int64_t kMaxCurBars = 1000;

Reply ok(futu::Table table) {
  Reply r;
  r.table = std::move(table);
  return r;
}

Reply ok_text(std::string text) {
  Reply r;
  r.text = std::move(text);
  return r;
}

Reply refused(std::string text) {
  Reply r;
  r.ret = futu::RET_ERROR;
  r.text = std::move(text);
  return r;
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

std::string join(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

std::string number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// A page key names the position of the page's first row and the request it
// continues, so that a key is not taken for another request's.
uint32_t history_fingerprint(const std::string& code, const std::string& start,
                             const std::string& end, futu::KLType ktype) {
  return static_cast<uint32_t>(
      derive_seed(0, code + "|" + start + "|" + end, static_cast<int64_t>(ktype)));
}

std::string page_key(size_t offset, uint32_t fingerprint) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%zu-%08x", offset, fingerprint);
  return buf;
}

std::optional<size_t> parse_page_key(const std::string& key, uint32_t fingerprint) {
  size_t offset = 0;
  unsigned int fp = 0;
  int used = 0;
  if (std::sscanf(key.c_str(), "%zu-%8x%n", &offset, &fp, &used) != 2 ||
      used != static_cast<int>(key.size()) || fp != fingerprint) {
    return std::nullopt;
  }
  return offset;
}

// Compares every byte whatever the first difference, so that the time an
// answer takes tells nothing about the password.
bool same_secret(std::string_view given, std::string_view expected) {
  if (expected.empty()) return false;
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  }
  return diff == 0;
}

int64_t local_seconds(const Now& now) { return floor_div(now.local_micros, 1000000); }

}  // namespace

Now Now::read() { return {now_local_micros(), std::chrono::steady_clock::now()}; }

Broker::Broker(std::vector<Instrument> instruments, BrokerOptions options, EventLog log,
               Now start)
    : universe_(std::move(instruments)),
      options_(std::move(options)),
      log_(std::move(log)),
      market_(universe_, options_.seed, local_seconds(start)),
      history_(options_.seed, floor_div(local_seconds(start), kSecondsPerDay)),
      trading_(universe_, market_),
      history_limiter_(kHistoryFirstPages, kLimitWindow) {}

Broker::~Broker() = default;

void Broker::log_line(const std::string& line) const {
  if (log_) log_(line);
}

std::optional<SessionId> Broker::open_session(std::string_view context_kind,
                                              const std::string& peer,
                                              std::shared_ptr<Outbox> out) {
  static const std::pair<std::string_view, ContextKind> kKinds[] = {
      {"quote", ContextKind::QUOTE},
      {"sec_trade", ContextKind::SEC_TRADE},
      {"future_trade", ContextKind::FUTURE_TRADE},
      {"crypto_trade", ContextKind::CRYPTO_TRADE}};
  auto it = std::find_if(std::begin(kKinds), std::end(kKinds),
                         [&](const auto& k) { return k.first == context_kind; });
  std::lock_guard lock(mu_);
  if (it == std::end(kKinds)) {
    log_line("connection from " + peer + " refused: unknown context kind '" +
             std::string(context_kind) + "'");
    return std::nullopt;
  }
  Session s;
  s.id = next_session_++;
  s.kind = it->second;
  s.peer = peer;
  s.out = std::move(out);
  log_line("connection " + std::to_string(s.id) + " opened: " + std::string(context_kind) +
           " from " + peer);
  SessionId id = s.id;
  sessions_.emplace(id, std::move(s));
  return id;
}

void Broker::close_session(SessionId id) {
  std::lock_guard lock(mu_);
  if (sessions_.erase(id)) log_line("connection " + std::to_string(id) + " closed");
}

void Broker::handle(SessionId id, uint32_t seq, std::string_view payload, Now now) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  std::vector<OrderEvent> events;
  Reply reply = answer(it->second, payload, now, events);
  // The answer goes out before the pushes of the changes it caused.
  it->second.out->post(futu_wire::encode_frame(futu_wire::FrameKind::REPLY, 0, seq,
                                               futu_wire::encode_reply(reply)));
  route(events);
}

Reply Broker::answer(Session& s, std::string_view payload, const Now& now,
                     std::vector<OrderEvent>& events) {
  futu_wire::Request request;
  try {
    request = futu_wire::decode_request(payload);
  } catch (const futu_wire::DecodeError& e) {
    log_line("connection " + std::to_string(s.id) + ": malformed request: " + e.what());
    return refused(std::string("malformed request: ") + e.what());
  }
  Handler handler = handler_for(s.kind, request.operation);
  if (!handler) {
    log_line("connection " + std::to_string(s.id) + ": unknown request " + request.operation);
    return refused("unknown request '" + request.operation + "' on this connection");
  }
  RequestArgs args(request.args);
  Call call{s, args, now, {}};
  try {
    Reply reply = (this->*handler)(call);
    events = std::move(call.events);
    return reply;
  } catch (const Refusal& e) {
    log_line("connection " + std::to_string(s.id) + ": " + request.operation +
             " refused: " + e.what());
    return refused(e.what());
  }
}

Broker::Handler Broker::handler_for(ContextKind kind, std::string_view operation) const {
  static const std::pair<std::string_view, Handler> kQuote[] = {
      {"subscribe", &Broker::subscribe},
      {"get_cur_kline", &Broker::get_cur_kline},
      {"get_capital_distribution", &Broker::get_capital_distribution},
      {"request_history_kline", &Broker::request_history_kline}};
  static const std::pair<std::string_view, Handler> kTrade[] = {
      {"unlock_trade", &Broker::unlock_trade},
      {"place_order", &Broker::place_order},
      {"modify_order", &Broker::modify_order},
      {"accinfo_query", &Broker::accinfo_query},
      {"position_list_query", &Broker::position_list_query}};
  auto find = [operation](const auto& table) -> Handler {
    for (const auto& [name, h] : table) {
      if (name == operation) return h;
    }
    return nullptr;
  };
  return kind == ContextKind::QUOTE ? find(kQuote) : find(kTrade);
}

// ---- quote context ----

Reply Broker::subscribe(Call& call) {
  const RequestArgs& args = call.args;
  std::vector<std::string> codes = args.texts("code_list");
  std::vector<futu::SubType> types = args.members<futu::SubType>("subtype_list");
  bool push = args.has("subscribe_push") ? args.flag("subscribe_push") : true;
  std::vector<Listing> listings;
  for (const std::string& code : codes) {
    std::optional<Listing> listing = universe_.resolve(code);
    if (!listing) throw Refusal("unknown stock " + code);
    listings.push_back(*listing);
  }
  Session& s = call.session;
  for (const Listing& listing : listings) {
    Subscription& sub = s.subscriptions[listing.code];
    sub.listing = listing;
    for (futu::SubType t : types) {
      if (t == futu::SubType::QUOTE) sub.quote = true;
      if (t == futu::SubType::ORDER_BOOK) sub.order_book = true;
      if (auto bars = bar_type_of(t)) sub.bars.insert(*bars);
    }
  }
  s.push = push;
  std::vector<std::string> type_names;
  for (futu::SubType t : types) type_names.emplace_back(futu::name(t));
  log_line("connection " + std::to_string(s.id) + ": subscribed " + join(codes) + " to " +
           join(type_names) + (push ? "" : " (no pushes)"));
  return ok_text("");
}

Reply Broker::get_cur_kline(Call& call) {
  const RequestArgs& args = call.args;
  std::string code = args.text("code");
  int64_t num = args.integer("num");
  futu::SubType type = args.member<futu::SubType>("ktype");
  args.member<futu::AuType>("autype");  // no corporate actions here: all alike
  std::optional<futu::KLType> ktype = bar_type_of(type);
  if (!ktype) throw Refusal("ktype " + std::string(futu::name(type)) + " is not a bar type");
  const auto& subs = call.session.subscriptions;
  auto it = subs.find(code);
  if (it == subs.end() || !it->second.bars.count(*ktype)) {
    throw Refusal("subscribe " + code + " to " + std::string(futu::name(type)) +
                  " before asking for its current bars");
  }
  if (num < 1 || num > kMaxCurBars) throw Refusal("num must be between 1 and 1000");
  const InstrumentMarket& m = market_.at(*it->second.listing.instrument);
  return ok(kline_table(code, *ktype, m.instrument().kind,
                        m.recent_bars(*ktype, static_cast<size_t>(num))));
}

Reply Broker::get_capital_distribution(Call& call) {
  std::string code = call.args.text("code");
  std::optional<Listing> listing = universe_.resolve(code);
  if (!listing) throw Refusal("unknown stock " + code);
  InstrumentKind kind = listing->instrument->kind;
  if (kind != InstrumentKind::HK_STOCK && kind != InstrumentKind::US_STOCK) {
    throw Refusal("no capital distribution for " + code + ": stocks only");
  }
  return ok(capital_table(market_.at(*listing->instrument).capital_flow(),
                          local_seconds(call.now)));
}

Reply Broker::request_history_kline(Call& call) {
  const RequestArgs& args = call.args;
  std::string code = args.text("code");
  std::string start = args.text("start");
  std::string end = args.text("end");
  futu::KLType ktype = args.member<futu::KLType>("ktype");
  args.member<futu::AuType>("autype");
  args.members<futu::KL_FIELD>("fields");
  int64_t max_count = args.integer("max_count");
  args.flag("extended_time");
  std::optional<Listing> listing = universe_.resolve(code);
  if (!listing) throw Refusal("unknown stock " + code);
  if (ktype != futu::KLType::K_1M && ktype != futu::KLType::K_DAY) {
    throw Refusal("history is served for K_1M and K_DAY only");
  }
  std::optional<int64_t> start_day = parse_date(start), end_day = parse_date(end);
  if (!start_day || !end_day) throw Refusal("start and end must be dates such as 2024-06-03");
  if (*start_day > *end_day) throw Refusal("start " + start + " is after end " + end);
  if (max_count < 1) throw Refusal("max_count must be positive");

  uint32_t fingerprint = history_fingerprint(code, start, end, ktype);
  size_t offset = 0;
  if (args.has("page_req_key")) {
    std::optional<size_t> parsed = parse_page_key(args.text("page_req_key"), fingerprint);
    if (!parsed) throw Refusal("page_req_key does not continue this request");
    offset = *parsed;
  } else {
    count_against(history_limiter_, call.now,
                  "at most 60 history requests (first pages) in 30 seconds");
  }
  HistoryRange range{listing->instrument, ktype, *start_day, *end_day, local_seconds(call.now)};
  size_t total = history_.count(range);
  size_t rows = static_cast<size_t>(std::min(max_count, kMaxPageRows));
  std::vector<HistoryBar> bars = history_.slice(range, offset, rows);
  Reply reply = ok(history_table(code, listing->instrument->kind, bars));
  size_t next = offset + bars.size();
  if (next < total) reply.page_req_key = page_key(next, fingerprint);
  log_line("connection " + std::to_string(call.session.id) + ": history " + code + " " +
           std::string(futu::name(ktype)) + " " + start + ".." + end + ": rows " +
           std::to_string(offset + 1) + "-" + std::to_string(next) + " of " +
           std::to_string(total));
  return reply;
}

// ---- trade contexts ----

AccountKey Broker::account_of(const Session& s, futu::TrdEnv env) const {
  AccountMarket market = s.kind == ContextKind::FUTURE_TRADE   ? AccountMarket::FUTURES
                         : s.kind == ContextKind::CRYPTO_TRADE ? AccountMarket::CRYPTO
                                                               : AccountMarket::SECURITIES;
  AccountKey key{market, env};
  if (!Trading::has_account(key)) {
    throw Refusal("the crypto account has no simulated trading; use trd_env REAL");
  }
  return key;
}

void Broker::require_unlock(const Session& s, futu::TrdEnv env, std::string_view what) const {
  if (env == futu::TrdEnv::REAL && !s.unlocked) {
    throw Refusal(std::string(what) + " in the real account needs unlock_trade first");
  }
}

void Broker::count_against(RateLimiter& limiter, const Now& now, const std::string& what) {
  if (options_.rate_limits && !limiter.try_acquire(now.mono)) {
    throw Refusal("too frequent: " + what + "; try again later");
  }
}

RateLimiter& Broker::account_limiter(std::map<AccountKey, RateLimiter>& limiters, AccountKey key,
                                     size_t limit) {
  return limiters.try_emplace(key, limit, kLimitWindow).first->second;
}

Reply Broker::unlock_trade(Call& call) {
  std::string password = call.args.text("password");
  if (!options_.unlock_password) {
    throw Refusal(
        "unlock refused: this broker has no trade password configured "
        "(set FUTU_SIM_UNLOCK_PWD or start it with --pwd-file)");
  }
  if (!same_secret(password, *options_.unlock_password)) {
    throw Refusal("unlock refused: wrong password");
  }
  call.session.unlocked = true;
  log_line("connection " + std::to_string(call.session.id) + ": trading unlocked");
  return ok_text("unlock success");
}

Reply Broker::place_order(Call& call) {
  const RequestArgs& args = call.args;
  Session& s = call.session;
  PlaceRequest r;
  r.owner = s.id;
  r.price = args.number("price");
  r.qty = args.number("qty");
  r.code = args.text("code");
  r.side = args.member<futu::TrdSide>("trd_side");
  r.type = args.member<futu::OrderType>("order_type");
  futu::TrdEnv env = args.member<futu::TrdEnv>("trd_env");
  r.account = account_of(s, env);
  require_unlock(s, env, "trading");
  count_against(account_limiter(placement_limiters_, r.account, kPlacements), call.now,
                "at most 15 order placements in 30 seconds per account");
  TradeResult result = trading_.place(r, local_seconds(call.now));
  if (result.refusal) throw Refusal(*result.refusal);
  const SimOrder& o = result.order;
  log_line("order " + o.id + " placed by connection " + std::to_string(s.id) + ": " +
           account_market_name(r.account.market) + " " + std::string(futu::name(env)) + " " +
           std::string(futu::name(r.side)) + " " + number_text(o.qty) + " " + r.code + " " +
           (r.type == futu::OrderType::MARKET ? "at market" : "limit " + number_text(o.price)));
  call.events = std::move(result.events);
  return ok(order_table(o));
}

Reply Broker::modify_order(Call& call) {
  const RequestArgs& args = call.args;
  futu::ModifyOrderOp op = args.member<futu::ModifyOrderOp>("op");
  std::string order_id = args.text("order_id");
  futu::TrdEnv env = args.member<futu::TrdEnv>("trd_env");
  if (op != futu::ModifyOrderOp::CANCEL) throw Refusal("only CANCEL is supported");
  AccountKey account = account_of(call.session, env);
  require_unlock(call.session, env, "cancelling");
  count_against(account_limiter(cancel_limiters_, account, kCancellations), call.now,
                "at most 20 cancellations in 30 seconds per account");
  TradeResult result = trading_.cancel(account, order_id, local_seconds(call.now));
  if (result.refusal) throw Refusal(*result.refusal);
  log_line("order " + order_id + " " + std::string(futu::name(result.order.status)) + " by connection " +
           std::to_string(call.session.id));
  call.events = std::move(result.events);
  return ok(modify_table(result.order));
}

Reply Broker::accinfo_query(Call& call) {
  futu::TrdEnv env = call.args.member<futu::TrdEnv>("trd_env");
  return ok(accinfo_table(trading_.account_info(account_of(call.session, env)), env));
}

Reply Broker::position_list_query(Call& call) {
  futu::TrdEnv env = call.args.member<futu::TrdEnv>("trd_env");
  return ok(position_table(trading_.positions(account_of(call.session, env))));
}

// ---- pushes ----

void Broker::route(const std::vector<OrderEvent>& events) {
  for (const OrderEvent& e : events) {
    const SimOrder& o = e.order;
    if (e.fill) {
      log_line("order " + o.id + " " + std::string(futu::name(o.status)) + ": " +
               number_text(e.fill->qty) + " @ " + number_text(e.fill->price) + " (" +
               number_text(o.dealt_qty) + " of " + number_text(o.qty) + ")");
    }
    auto it = sessions_.find(o.owner);
    if (it == sessions_.end()) continue;
    Session& s = it->second;
    post_push(s, futu::PushKind::ORDER, futu_wire::encode_table_push(order_table(o)), nullptr);
    // The broker sends no deal pushes for simulated accounts.
    if (e.fill && o.account.env == futu::TrdEnv::REAL) {
      post_push(s, futu::PushKind::DEAL, futu_wire::encode_table_push(deal_table(o, *e.fill)),
                nullptr);
    }
  }
}

void Broker::post_push(Session& s, futu::PushKind kind, std::string_view payload,
                       std::string* batch) {
  std::string frame = futu_wire::encode_frame(futu_wire::FrameKind::PUSH,
                                              futu_wire::push_topic(kind), ++s.push_seq, payload);
  if (batch) {
    *batch += frame;
  } else {
    s.out->post(std::move(frame));
  }
}

void Broker::step(double dt_seconds, Now now) {
  std::lock_guard lock(mu_);
  int64_t seconds = local_seconds(now);
  market_.step(dt_seconds, seconds);
  for (const Instrument& i : universe_.instruments()) route(trading_.match(i, seconds));
  publish_market_data(now);
}

// A batch per session per step, except that a stamped push leaves as soon as
// it is stamped. A code's payloads are encoded once a step for all sessions
// (a stamped quote once for each).
void Broker::publish_market_data(const Now& now) {
  const StepTimes times(now.local_micros);
  std::map<std::string, std::string> book_payloads;
  std::map<std::string, std::string> quote_payloads;
  auto quote_payload = [&](const std::string& code, const InstrumentMarket& m) {
    auto row = quote_rows_.try_emplace(code, quote_table_shape(options_.stamp)).first;
    std::optional<int64_t> ns;
    if (options_.stamp) {
      ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count();
    }
    fill_quote_row(row->second, code, m, times, ns);
    return futu_wire::encode_table_push(row->second);
  };
  for (auto& [id, s] : sessions_) {
    if (s.kind != ContextKind::QUOTE || !s.push) continue;
    std::string batch;
    std::string* into = options_.stamp ? nullptr : &batch;
    for (const auto& [code, sub] : s.subscriptions) {
      const InstrumentMarket& m = market_.at(*sub.listing.instrument);
      if (sub.quote) {
        if (options_.stamp) {
          post_push(s, futu::PushKind::QUOTE, quote_payload(code, m), nullptr);
        } else {
          auto [it, fresh] = quote_payloads.try_emplace(code);
          if (fresh) it->second = quote_payload(code, m);
          post_push(s, futu::PushKind::QUOTE, it->second, into);
        }
      }
      if (sub.order_book) {
        auto [it, fresh] = book_payloads.try_emplace(code);
        if (fresh) {
          it->second = futu_wire::encode_order_book_push(order_book_content(code, m, times));
        }
        post_push(s, futu::PushKind::ORDER_BOOK, it->second, into);
      }
    }
    if (!batch.empty()) s.out->post(std::move(batch));
  }
}

}  // namespace sim_broker
