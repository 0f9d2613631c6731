// SPDX-License-Identifier: Apache-2.0
// FutuGateway: construction, connections, subscription, trade mode, clock,
// security lookup and closing.
#include "quayside/futu_gateway.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "early_pushes.h"
#include "gateway_entry.h"
#include "merrow_trader/errors.h"
#include "print_line.h"
#include "push_handlers.h"
#include "quayside/module.h"

namespace quayside {

namespace {

// Connects a set of securities to the broker through a quote context and a trade context, and
// keeps the state they share. A constructor first fills that state, then open_connections checks
// the configuration entry, starts the quote context, subscribes, and after that opens, unlocks and
// starts the trade context. Records are handed to registered listeners by tell_listeners, which
// works on a snapshot of the list. The trade mode and its broker environment sit in one atomic
// cell, and set_trade_mode must fill it before futu_trd_env can answer.
constexpr std::string_view kTradingSessions = "trading_sessions";

std::unique_ptr<futu::OpenTradeContextBase> open_sec_trade(
    futu::ConnectArgs args) {
  return std::make_unique<futu::OpenSecTradeContext>(std::move(args));
}

std::string securities_text(const std::vector<mt::SecurityPtr>& securities) {
  std::string text = "[";
  for (size_t i = 0; i < securities.size(); ++i) {
    if (i > 0) text += ", ";
    text += securities[i]->to_string();
  }
  return text + "]";
}

// The first security of each code, keyed by a view of its code.
std::unordered_map<std::string_view, mt::SecurityPtr> index_by_code(
    const std::vector<mt::SecurityPtr>& securities) {
  // The keys own no text, so lookups rely on the securities staying alive with their codes
  // unchanged.
  std::unordered_map<std::string_view, mt::SecurityPtr> index;
  index.reserve(securities.size());
  for (const auto& security : securities) {
    index.emplace(security->code(), security);  // keeps the first
  }
  return index;
}

}  // namespace

int64_t FutuGateway::TIME_STEP() { return module_values()->TIME_STEP; }

// The delegated constructor has finished before open_connections runs, so if that throws, the
// destructor still runs and closes whatever context was already open.
FutuGateway::FutuGateway(std::vector<mt::SecurityPtr> securities,
                         std::string gateway_name, mt::GatewayOptions options)
    : FutuGateway(std::move(securities), std::move(gateway_name), options,
                  /*pass_settings=*/true, std::make_shared<mt::BaseFees>(),
                  PushRules::EQUITY) {
  open_connections("Futu", module_values()->FUTU, open_sec_trade);
}

// Stores state and opens nothing. Fees given in the options win over default_fees. With
// pass_settings false the base class receives empty settings, yet trading_sessions is still taken
// from the options. The index is built from this->securities() because the parameter has been
// moved from by then.
FutuGateway::FutuGateway(std::vector<mt::SecurityPtr> securities,
                         std::string gateway_name,
                         const mt::GatewayOptions& options, bool pass_settings,
                         mt::FeesPtr default_fees, PushRules push_rules)
    : mt::BaseGateway(std::move(securities), std::move(gateway_name),
                      pass_settings ? options.settings : mt::NamedSettings{}),
      fees_(options.fees ? options.fees : std::move(default_fees)),
      start_(options.start),
      end_(options.end),
      push_rules_(push_rules),
      security_by_code_(index_by_code(this->securities())),
      early_pushes_(std::make_unique<EarlyPushes>()) {
  if (const mt::Value* sessions = options.settings.find(kTradingSessions)) {
    trading_sessions_ = *sessions;
  }
}

// The contexts, declared last, close first.
FutuGateway::~FutuGateway() = default;

void FutuGateway::CloseContext::operator()(
    futu::OpenContextBase* context) const noexcept {
  context->close();
  delete context;
}

// The order matters: all entry checks come before the first context, so an unusable entry fails
// with nothing opened, and subscribe throws on a refusal before the trade context exists.
void FutuGateway::open_connections(
    std::string_view entry_name, const std::optional<mt::GatewayEntry>& entry,
    TradeContextFactory open_trade) {
  if (!entry) {
    throw mt::RuntimeError(
        "GATEWAYS['" + std::string(entry_name) + "'] is missing. " +
        where_entries_were_looked_for(entry_name, *module_values()));
  }
  // Printed before any key is read, so a misspelt key is named even when its absence then throws.
  for (const std::string& line : unknown_setting_lines(entry_name, *entry)) {
    print_line(line);
  }
  pwd_unlock_ = entry_password(entry_name, *entry);
  const futu::ConnectArgs args = entry_connect_args(entry_name, *entry);
  quote_ctx_.reset(new futu::OpenQuoteContext(args));
  connect_quote();
  subscribe();
  trd_ctx_.reset(open_trade(args).release());
  connect_trade();
}

// Copies the list, adds to the copy and swaps it in, so a snapshot already held by tell_listeners
// never changes under it. A null listener is ignored.
void FutuGateway::add_push_listener(std::shared_ptr<PushListener> listener) {
  if (!listener) return;
  std::lock_guard lock(listeners_mu_);
  auto grown = listeners_ ? std::make_shared<Listeners>(*listeners_)
                          : std::make_shared<Listeners>();
  grown->push_back(std::move(listener));
  listeners_ = std::move(grown);
  // Set after the list is in place: a reader that sees true can then rely on listeners_ not being
  // null.
  listening_.store(true, std::memory_order_release);
}

template <class Record>
void FutuGateway::tell_listeners(void (PushListener::*on)(const Record&),
                                 const Record& record) noexcept {
  // Most gateways have no listener: their pushes take no lock for it.
  if (!listening_.load(std::memory_order_acquire)) return;
  // The lock covers just the pointer copy. Listeners run without it, so one of them may add
  // another listener without deadlock; the newcomer is told from the next record on.
  std::shared_ptr<const Listeners> listeners;
  {
    std::lock_guard lock(listeners_mu_);
    listeners = listeners_;
  }
  for (const std::shared_ptr<PushListener>& listener : *listeners) {
    // A listener that throws is reported and the loop goes on, so those after it still get the
    // record.
    try {
      (*listener.*on)(record);
    } catch (const std::exception& error) {
      print_line("[push listener] failed: " + std::string(error.what()));
    } catch (...) {
      print_line("[push listener] failed: an exception of unknown type");
    }
  }
}

// The template body lives in this source file, so the record types used elsewhere need these
// explicit instantiations to link.
template void FutuGateway::tell_listeners(
    void (PushListener::*)(const mt::QuoteStore::RecordPtr&),
    const mt::QuoteStore::RecordPtr&) noexcept;
template void FutuGateway::tell_listeners(
    void (PushListener::*)(const mt::OrderBookStore::RecordPtr&),
    const mt::OrderBookStore::RecordPtr&) noexcept;
template void FutuGateway::tell_listeners(
    void (PushListener::*)(const mt::OrderStore::RecordPtr&),
    const mt::OrderStore::RecordPtr&) noexcept;
template void FutuGateway::tell_listeners(
    void (PushListener::*)(const mt::DealStore::RecordPtr&),
    const mt::DealStore::RecordPtr&) noexcept;

void FutuGateway::close() {
  quote_ctx_->close();
  trd_ctx_->close();
}

// The handlers are registered before start, so they are in place once the context begins to run.
void FutuGateway::connect_quote() {
  quote_ctx_->set_handler(std::make_shared<QuoteHandler>(*this));
  quote_ctx_->set_handler(std::make_shared<OrderBookHandler>(*this));
  quote_ctx_->start();
  print_line(std::string(name()) +
             " successfully connected to Quote and Orderbook.");
}

// The unlock reply is printed but not checked: a refusal does not stop construction.
void FutuGateway::connect_trade() {
  trd_ctx_->set_handler(std::make_shared<TradeOrderHandler>(*this));
  trd_ctx_->set_handler(std::make_shared<TradeDealHandler>(*this));
  // The password leaves only as its digest, so no reply can hold it: the
  // broker's words are printed as they came.
  print_line(trd_ctx_->unlock_trade(pwd_unlock_.to_string()).to_string());
  trd_ctx_->start();
  print_line(std::string(name()) + " successfully connected to Order and Deal.");
}

// kline_dfield is asked first, so a time step without a bar type throws before any request goes
// out.
void FutuGateway::subscribe() {
  const std::string dfield = kline_dfield();
  std::vector<std::string> codes;
  codes.reserve(securities().size());
  for (const auto& security : securities()) codes.push_back(security->code());
  const futu::MessageReply reply = quote_ctx_->subscribe(
      codes,
      {futu::from_name<futu::SubType>(dfield), futu::SubType::QUOTE,
       futu::SubType::ORDER_BOOK},
      {.subscribe_push = true});
  if (reply.ret != futu::RET_OK) {
    throw mt::ValueError("Subscription Error: " + reply.message);
  }
  print_line("Successfully subscribed " + dfield +
             ", QUOTE, and ORDER_BOOK for " + securities_text(securities()));
}

void FutuGateway::unsubscribe() {
  // Subscriptions stay in place until the quote context is closed.
}

mt::DateTime FutuGateway::market_datetime() const {
  return mt::DateTime::now();
}

std::optional<mt::TradeMode> FutuGateway::trade_mode() const {
  return trade_mode_.mode();
}

// The check comes before the store, so a refused mode leaves the earlier one in force.
void FutuGateway::set_trade_mode(mt::TradeMode mode) {
  if (mode != mt::TradeMode::SIMULATE && mode != mt::TradeMode::LIVETRADE) {
    throw mt::ValueError(
        "FutuGateway only supports `SIMULATE` or `LIVETRADE` mode, " +
        mt::to_string(mode) + " was passed in instead.");
  }
  store_trade_mode(mode, convert_trade_mode_mr2futu(mode));
}

void FutuGateway::store_trade_mode(mt::TradeMode mode, futu::TrdEnv env) {
  trade_mode_.store(mode, env);
}

// Throws instead of falling back to a default environment, so an order that needs one cannot go
// out before a mode is chosen.
futu::TrdEnv FutuGateway::futu_trd_env() const {
  if (const auto env = trade_mode_.env()) return *env;
  throw mt::RuntimeError(std::string(name()) +
                         " has no trade environment: set trade_mode first.");
}

// The match is exact and case-sensitive. An unknown code gives null, and a code listed twice gives
// its first security.
mt::SecurityPtr FutuGateway::get_security(std::string_view code) const {
  const auto found = security_by_code_.find(code);
  return found == security_by_code_.end() ? nullptr : found->second;
}

FutuGateway::ConnectionStates FutuGateway::connection_states() const {
  return {quote_ctx_->connection_state(), trd_ctx_->connection_state()};
}

std::string FutuGateway::to_string() const {
  return std::string(name()) + "(gateway_name=" + gateway_name() +
         ", securities=" + securities_text(securities()) + ")";
}

// A negative cell means no mode has been stored. Otherwise the quotient by 16 is the mode and the
// remainder is the environment: 33 holds mode 2 with environment 1.
std::optional<mt::TradeMode> FutuGateway::TradeModeCell::mode() const {
  const int packed = packed_.load(std::memory_order_acquire);
  if (packed < 0) return std::nullopt;
  return static_cast<mt::TradeMode>(packed / 16);
}

std::optional<futu::TrdEnv> FutuGateway::TradeModeCell::env() const {
  const int packed = packed_.load(std::memory_order_acquire);
  if (packed < 0) return std::nullopt;
  return static_cast<futu::TrdEnv>(packed % 16);
}

// One atomic write changes both halves together, so a new mode never stands beside an old
// environment. The packing needs environment values from 0 to 15 and modes of 0 or more.
void FutuGateway::TradeModeCell::store(mt::TradeMode mode, futu::TrdEnv env) {
  packed_.store(static_cast<int>(mode) * 16 + static_cast<int>(env),
                std::memory_order_release);
}

}  // namespace quayside
