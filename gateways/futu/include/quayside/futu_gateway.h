// SPDX-License-Identifier: Apache-2.0
// FutuGateway: the framework's broker gateway for a Futu securities account.
//
// Two kinds of thread meet in a gateway: the framework's thread calls the
// operations below, which ask the broker synchronously; the SDK's receiving
// threads call the push handlers, which run process_quote,
// process_orderbook, process_order and process_deal.
//
// Extending: a class may derive from FutuGateway or either variant and
// override any virtual operation (the framework's, the class attributes, the
// history layers), and may be constructed and destroyed while pushes flow,
// because pushes never reach a derived class: the push processing is not
// virtual, so it cannot be overridden, and it touches only this class's part
// of the object, which exists before the first push can arrive and outlives
// the last one. A derived class sees what pushes did in the containers they
// fill, and hears it as it happens through a PushListener of its own
// (quayside/push_listener.h), which the gateway keeps alive for as long as
// pushes can reach it. The broker contexts are handed out as their requests
// only (quayside/context_requests.h): their handlers, start and close stay
// the gateway's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "futu/context.h"
#include "futu/enums.h"
#include "futu/table.h"
#include "merrow_trader/base_gateway.h"
#include "merrow_trader/config.h"
#include "merrow_trader/enums.h"
#include "merrow_trader/value.h"
#include "quayside/context_requests.h"
#include "quayside/history_pages.h"
#include "quayside/push_listener.h"

namespace quayside {

namespace mt = merrow_trader;
using MROrderType = mt::OrderType;
using MROrderStatus = mt::OrderStatus;

// The store of order and deal pushes that arrive before place_order has
// registered their order; the library's own (gateways/futu/early_pushes.h).
class EarlyPushes;
enum class EarlyPushKind;
struct EarlyPush;

class FutuGateway : public mt::BaseGateway {
 public:
  static constexpr std::string_view DESCRIPTION = "Futu Gateway";
  static constexpr std::string_view NAME = "FUTU";
  static constexpr double SHORT_INTEREST_RATE = 0.0098;
  static constexpr std::array<std::string_view, 2> KL_ALLOWED = {"1Day",
                                                                 "1Min"};
  // The configured bar step in milliseconds, as the module was loaded.
  static int64_t TIME_STEP();

  // Caller's thread. Connects, subscribes every security and unlocks
  // trading; does not set the trade mode. Throws what the configuration
  // read or a refused subscription throws (the trade context is then never
  // opened).
  FutuGateway(std::vector<mt::SecurityPtr> securities,
              std::string gateway_name, mt::GatewayOptions options = {});
  // Closes both contexts if close() was not called, before anything their
  // push threads read is destroyed.
  ~FutuGateway() override;

  // The class attributes, answered by the object's own class.
  virtual std::string_view name() const { return NAME; }
  virtual double short_interest_rate() const { return SHORT_INTEREST_RATE; }
  virtual std::span<const std::string_view> kl_allowed() const {
    return KL_ALLOWED;
  }

  // Connections (caller's thread; the constructor calls the connect and
  // subscribe steps).

  // Closes the quote context, then the trade context; when closing the
  // quote context throws, the trade context is left open. Push delivery
  // has stopped when it returns.
  void close() override;
  // Registers the quote and order-book handlers, starts the quote context
  // and prints "<NAME> successfully connected to Quote and Orderbook.".
  void connect_quote();
  // Registers the order and deal handlers, unlocks trading with pwd_unlock
  // and prints the result pair as one line (the password masked should the
  // broker echo it; a refusal is only printed), starts the trade context
  // and prints "<NAME> successfully connected to Order and Deal.".
  void connect_trade();
  // Subscribes every security's code to the bar type of TIME_STEP, QUOTE
  // and ORDER_BOOK, with pushes, and prints "Successfully subscribed ...".
  // Throws ValueError "Subscription Error: <broker's message>" when refused.
  void subscribe();
  // Does nothing: the subscriptions stay until the quote context closes.
  void unsubscribe();

  // The state of both broker connections: each one's link (CONNECTED,
  // RECONNECTING, LOST, CLOSED), since when, why, and when it last
  // received a byte, so that a strategy can tell a stale quote from a live
  // one. The SDK reconnects and restores a lost connection by itself (see
  // futu/context.h); the gateway only reports. Read-only; any thread.
  struct ConnectionStates {
    futu::ConnectionState quote;
    futu::ConnectionState trade;
  };
  ConnectionStates connection_states() const;

  // Push processing (SDK receiving threads, called by the handlers). Not
  // virtual, so that no push depends on a part of the object that is built
  // after the first push or destroyed before the last. Errors are left to
  // the SDK.

  // Puts a Quote built from the first row under the configured security of
  // its code; a code no configured security carries is dropped silently.
  void process_quote(const futu::Table& content);
  // Puts an OrderBook timed by the later side's receive time, its levels
  // numbered from 1, under the configured security of its code; other codes
  // are dropped silently.
  void process_orderbook(const futu::OrderBookContent& content);
  // Updates the registered order from the first row (broker shares divided
  // into board lots for a Hong Kong stock), makes a simulated deal
  // "futu-sim-deal-<uuid>" for a fill in the SIMULATE mode, and stores the
  // order back; the crypto variant keeps the broker's quantity as a real
  // number and makes no simulated deal. A push for an id not registered yet
  // is kept and replayed once place_order registers it. Throws ValueError
  // for an unknown status after the quantity, time and price were written,
  // and for a Hong Kong stock whose lot size is not positive.
  void process_order(const futu::Table& content);
  // Puts a Deal built from the first row and its registered order (the
  // quantity converted as for an order push); a push for an id not
  // registered yet is kept like an order push.
  void process_deal(const futu::Table& content);

  // Adds `listener`, which from then on hears what the gateway does with
  // each push, after it has done it (quayside/push_listener.h); listeners
  // hear a push in the order they were added. The gateway keeps the
  // listener until it is destroyed. Any thread; nullptr is ignored.
  void add_push_listener(std::shared_ptr<PushListener> listener);

  // Clock and trade mode (caller's thread; the mode is also read on push
  // threads, atomically).

  // The machine's local time now.
  mt::DateTime market_datetime() const override;
  // The mode last set, or nullopt before the owner has set one.
  std::optional<mt::TradeMode> trade_mode() const override;
  // Accepts SIMULATE or LIVETRADE and selects the broker environment
  // (convert_trade_mode_mr2futu); throws ValueError "FutuGateway only
  // supports `SIMULATE` or `LIVETRADE` mode, <mode> was passed in instead."
  // for any other mode, changing nothing.
  void set_trade_mode(mt::TradeMode mode) override;

  // The first configured security with exactly this code, or nullptr. Any
  // thread.
  mt::SecurityPtr get_security(std::string_view code) const;

  // Order entry (caller's thread; the trade mode must be set).

  // Sends `order` in the current environment (market orders at 0.01, board
  // lots as shares for a Hong Kong stock, main-contract codes as their
  // month). Returns the broker's order id after marking the order SUBMITTED
  // and registering it in `orders`, or "" after printing "[place_order](
  // <order>) failed: <text>" when the broker refuses. Throws ValueError for
  // an unsupported order type or direction, and for a Hong Kong stock whose
  // lot size is not positive, before sending anything.
  std::string place_order(const mt::OrderPtr& order) override;
  // Asks the broker to cancel `orderid`, on the account and market that
  // hold the order when the SDK has heard of it in the current environment
  // (futu/context.h), else on the SDK's account for a request without a
  // code; prints "[cancel_order](<id>) failed: <text>" when it refuses. The
  // cancellation itself arrives as an order push.
  void cancel_order(const std::string& orderid) override;

  // Account queries (caller's thread). Each asks the broker in the trade
  // environment of the trade mode; a refusal prints one line and answers
  // nullopt.

  // The account's figures; max_power_short and net_cash_power are the
  // integer -1 where the broker gave no real number.
  std::optional<mt::AccountBalance> get_broker_balance() override;
  // The first position of get_all_broker_positions() with an equal security
  // and this direction, asked anew at every call; nullopt when there is none
  // or the query was refused.
  std::optional<mt::PositionData> get_broker_position(
      const mt::SecurityPtr& security, mt::Direction direction) override;
  // One record per broker position, in the broker's order (empty for an
  // account without positions). A contract month (HK.MHI2406) is reported
  // under the configured main contract (HK.MHImain); a code no security
  // carries gets a new Security of the broker's code and stock_name.
  std::optional<std::vector<mt::PositionData>> get_all_broker_positions()
      override;

  // Market-data queries (caller's thread). A refused broker request prints
  // one line and answers nullopt.

  // The latest record the pushes left for the security, or nullptr; the
  // broker is not asked.
  std::shared_ptr<const mt::Quote> get_quote(
      const mt::SecurityPtr& security) override;
  std::shared_ptr<const mt::OrderBook> get_orderbook(
      const mt::SecurityPtr& security) override;
  // The current bar of the subscribed type (kline_dfield), forward-adjusted.
  // Throws AssertionError when the broker gives other than one row.
  std::optional<mt::Bar> get_recent_bar(
      const mt::SecurityPtr& security) override;
  // From the first row of the broker's table.
  std::optional<mt::CapitalDistribution> get_recent_capital_distribution(
      const mt::SecurityPtr& security) override;
  // The kinds named by kwargs' `dfield`, or with no kwargs the module's
  // DATA_PATH ("kline": get_recent_bar, "capdist":
  // get_recent_capital_distribution; other names are passed over). One
  // kind asked gives its result alone, else the table. Throws AssertionError
  // for kwargs without `dfield`, and KeyError for a single name of neither
  // kind, before asking the broker.
  mt::RecentData get_recent_data(const mt::SecurityPtr& security,
                                 const mt::NamedSettings& kwargs = {}) override;

  // Historical bars (caller's thread), in three layers, each calling the
  // next through this object so that a variant may replace one. An object
  // of the library's own classes, whose layers are these, takes a shorter
  // road to the same bars, errors and printed lines: each page's rows become
  // bars as the page arrives, with no table of any page or of all pages; an
  // object of a class derived from them goes through the layers.

  // The last `periods` bars of `security` at `freq`, in the broker's page
  // order; `cur_datetime` and `mode` take no part. Throws AssertionError for
  // a freq outside kl_allowed(), ValueError for "1Day" without
  // trading_sessions, and what _api_get_historical_bar throws. When the
  // broker refuses the first page the "error: " line is printed and the
  // answer is an empty list.
  std::vector<mt::Bar> req_historical_bars(
      const mt::SecurityPtr& security, int64_t periods,
      const std::string& freq, mt::DateTime cur_datetime,
      const std::optional<mt::TradingSessions>& trading_sessions =
          std::nullopt,
      const std::string& mode = "direct") override;
  // The broker's last `periods` rows for `instrument`, in the columns
  // time_key, open, high, low, close, volume; nullopt when no page arrived.
  // With end_date "today" the window ends today and reaches back further
  // the more periods are asked. Reads only kwargs' `freq` ("1Min", the
  // default, or "1Day"). Throws AssertionError for an asset type other
  // than "Equity_SEHK" or "Futures_HKFE", ValueError for another freq or
  // periods <= 0, TypeError when a given end_date has no start_date, all
  // before asking the broker, and AssertionError when fewer rows arrived.
  virtual std::optional<futu::Table> _api_get_historical_bar(
      const std::string& instrument, const std::string& asset_type,
      const std::string& end_date = "today",
      const std::optional<std::string>& start_date = std::nullopt,
      int64_t periods = 1, const mt::NamedSettings& kwargs = {});
  // The lazy page sequence of one history request: nothing is asked until
  // the first page is pulled. It refers to this gateway and must not
  // outlive it.
  virtual HistoryPages _api_req_historical_bar(
      const std::string& code, const std::string& start,
      const std::string& end, futu::KLType ktype = futu::KLType::K_DAY,
      futu::AuType autype = futu::AuType::QFQ,
      std::vector<futu::KL_FIELD> fields = {futu::KL_FIELD::ALL},
      int max_count = 500, bool extended_time = false);

  // Attributes.
  const mt::FeesPtr& fees() const { return fees_; }
  const std::optional<mt::DateTime>& start() const { return start_; }
  const std::optional<mt::DateTime>& end() const { return end_; }
  // Present only when the named settings gave `trading_sessions`.
  const std::optional<mt::Value>& trading_sessions() const {
    return trading_sessions_;
  }
  // The requests of the quote and the trade context (any thread, between
  // construction and destruction).
  QuoteRequests quote_ctx() const { return QuoteRequests(*quote_ctx_); }
  TradeRequests trd_ctx() const { return TradeRequests(*trd_ctx_); }
  // The broker trade environment of the trade mode; throws RuntimeError
  // when the trade mode has not been set yet.
  futu::TrdEnv futu_trd_env() const;

  // "FUTU(gateway_name=..., securities=[...])", led by the class's NAME;
  // never shows the password. Any thread.
  virtual std::string to_string() const;

 protected:
  // What a variant's order and deal pushes do differently. Fixed when the
  // object is built, before the first push can arrive.
  enum class PushRules {
    // A Hong Kong stock's quantities in board lots; simulated deals in the
    // SIMULATE mode.
    EQUITY,
    // Fractional quantities, as real numbers; no simulated deals.
    CRYPTO,
  };

  // Steps shared with the variants, which do not run the full constructor:
  // base initialisation (passing `options.settings` on only when
  // `pass_settings`), then fees, start, end and trading_sessions.
  FutuGateway(std::vector<mt::SecurityPtr> securities,
              std::string gateway_name, const mt::GatewayOptions& options,
              bool pass_settings, mt::FeesPtr default_fees,
              PushRules push_rules);

  // The first page's request of a history query, as _api_req_historical_bar
  // asks it (no page key yet). Pure; any thread.
  static futu::HistoryKlineArgs history_kline_args(
      const std::string& code, const std::string& start,
      const std::string& end, futu::KLType ktype, futu::AuType autype,
      std::vector<futu::KL_FIELD> fields, int max_count, bool extended_time);

  using TradeContextFactory =
      std::unique_ptr<futu::OpenTradeContextBase> (*)(futu::ConnectArgs);

  // The rest of construction: pwd_unlock from `entry`, the quote context,
  // connect_quote, subscribe, the trade context that `open_trade` opens,
  // connect_trade. Throws RuntimeError "GATEWAYS['<entry_name>'] is
  // missing." when `entry` is none; KeyError, TypeError or ValueError
  // naming the entry, the key and what it must hold for a missing or
  // unusable `host`, `port` or `pwd_unlock`, before anything is opened.
  void open_connections(std::string_view entry_name,
                        const std::optional<mt::GatewayEntry>& entry,
                        TradeContextFactory open_trade);

  // Steps shared by every place_order after the broker answered: prints the
  // refusal line and returns "", or takes the id from the first row,
  // marks the order SUBMITTED, registers it and replays its early pushes.
  std::string finish_placement(const futu::TableReply& reply,
                               const mt::OrderPtr& order);

  // Stores an accepted trade mode and environment.
  void store_trade_mode(mt::TradeMode mode, futu::TrdEnv env);

  // --- Query steps shared with the variants (account and market-data
  // queries). Caller's thread. ---

  // The name of the bar type of the module's TIME_STEP in whole seconds,
  // rounded down: what the bar subscription and the recent-bar query ask
  // for. Throws ValueError when the framework knows no such bar type.
  static std::string kline_dfield();

  // The recent-bar query with the price adjustment `autype`: prints the
  // refusal line and returns nullopt, or returns the single bar; throws
  // AssertionError when the broker gave other than one row.
  std::optional<mt::Bar> recent_bar(const mt::SecurityPtr& security,
                                    futu::AuType autype);

  // The security a position row is reported under, given the row's code
  // and stock_name.
  using PositionSecurity = std::function<mt::SecurityPtr(
      const std::string& code, const futu::Cell& stock_name)>;
  // The position query: prints the refusal line and returns nullopt, or
  // returns one PositionData per row, in table order, each with the
  // security `security_of` gives.
  std::optional<std::vector<mt::PositionData>> broker_positions(
      const PositionSecurity& security_of);

 private:
  // The trade mode is set on the framework's thread and read on push
  // threads (simulated deals), so it is held atomically.
  class TradeModeCell {
   public:
    std::optional<mt::TradeMode> mode() const;
    std::optional<futu::TrdEnv> env() const;
    void store(mt::TradeMode mode, futu::TrdEnv env);

   private:
    std::atomic<int> packed_{-1};  // -1: unset; else mode * 16 + env
  };

  // Closes a context before deleting it, so that its receiving thread has
  // ended before anything else of the gateway goes.
  struct CloseContext {
    void operator()(futu::OpenContextBase* context) const noexcept;
  };
  template <class Context>
  using ContextPtr = std::unique_ptr<Context, CloseContext>;

  // The contexts themselves, for the repository's benchmarks and tests
  // that stand in for the gateway's handlers (gateways/futu/testing).
  friend struct ContextAccess;

  // The order id an order or deal push names (column `order_id` of the
  // first row) and its registered order, or nullptr when it is not
  // registered yet: the push is then kept and replayed once place_order
  // registers the id. Push thread.
  struct PushedOrder {
    std::string orderid;
    mt::OrderPtr order;
  };
  PushedOrder pushed_order(const futu::Table& content, EarlyPushKind kind);

  // A pushed quantity in the framework's units under the push rules.
  // Throws ValueError for a Hong Kong stock whose lot size is not positive.
  mt::Value pushed_quantity(const futu::Cell& quantity,
                            const mt::Security& security) const;

  // The order-push steps on its registered order: filled quantity, then the
  // first row's time, average price and status, in that order (a status it
  // does not know throws ValueError after the first three were written);
  // the simulated deal; the order stored back.
  void apply_order_push(const std::string& orderid, const mt::OrderPtr& order,
                        const futu::Table& content);
  // The deal-push steps: puts the Deal of the first row into `deals` under
  // `dealid`.
  void apply_deal_push(const std::string& orderid, const std::string& dealid,
                       const mt::Order& order, const futu::Table& content);

  // Hands `record` to each listener's `on`, after the gateway stored it;
  // what a listener throws is printed as one line. Push thread, or the
  // caller's from replay.
  template <class Record>
  void tell_listeners(void (PushListener::*on)(const Record&),
                      const Record& record) noexcept;

  // Applies a push kept before its order was registered. An error it raises
  // is printed as one line, so that it does not end the placement that
  // released it. Caller's thread, from finish_placement.
  void replay(const std::string& orderid, const mt::OrderPtr& order,
              const EarlyPush& push) noexcept;

  mt::FeesPtr fees_;
  std::optional<mt::DateTime> start_;
  std::optional<mt::DateTime> end_;
  std::optional<mt::Value> trading_sessions_;
  mt::Value pwd_unlock_;
  const PushRules push_rules_;
  TradeModeCell trade_mode_;
  // Code -> the first security with it. Every push looks its code up here;
  // the views point into `securities`, which never change after
  // construction, so push threads read it without a lock.
  const std::unordered_map<std::string_view, mt::SecurityPtr> security_by_code_;
  // By pointer, so that this header needs no more than its name; never
  // null.
  const std::unique_ptr<EarlyPushes> early_pushes_;
  // Copied on each add, so that a push reads the list it got whole while
  // another is added; read under the lock, called outside it. Destroyed
  // after the contexts, so a listener outlives the last push.
  using Listeners = std::vector<std::shared_ptr<PushListener>>;
  mutable std::mutex listeners_mu_;
  std::shared_ptr<const Listeners> listeners_;
  std::atomic<bool> listening_{false};  // whether listeners_ holds any
  // Declared last, so destroyed first: their receiving threads read the
  // members above (and the base's containers) until the contexts close.
  ContextPtr<futu::OpenQuoteContext> quote_ctx_;
  ContextPtr<futu::OpenTradeContextBase> trd_ctx_;
};

// Module functions. Pure; any thread.

// SIMULATE -> TrdEnv.SIMULATE, LIVETRADE -> TrdEnv.REAL; throws ValueError
// "TradeMode <mode> is not supported." for any other mode.
futu::TrdEnv convert_trade_mode_mr2futu(mt::TradeMode mode);
// SHORT -> TrdSide.SELL, LONG -> TrdSide.BUY; throws ValueError
// "Direction <direction> is not supported." for any other direction.
futu::TrdSide convert_direction_mr2futu(mt::Direction direction);
// The framework status of a broker status given by its member name, as
// pushes carry it; throws ValueError "Order status <status> is not
// recognized." for a text that names no broker status.
MROrderStatus convert_orderstatus_futu2mr(std::string_view status);
MROrderStatus convert_orderstatus_futu2mr(futu::OrderStatus status);
// The code with every "main" replaced by characters 2 to 5 of the expiry
// date (HK.HSImain expiring 20240627 -> HK.HSI2406).
std::string get_hk_futures_code(const mt::Futures& security);

}  // namespace quayside
