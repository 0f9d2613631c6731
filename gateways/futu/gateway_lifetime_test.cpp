// SPDX-License-Identifier: Apache-2.0
// Gateways, and classes derived from them the way a user would derive one,
// constructed and destroyed while the broker keeps pushing. Meant for
// ThreadSanitizer and AddressSanitizer as much as for its own checks: a push
// that ran against a part of the object being built or destroyed shows
// there.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quayside/futu_crypto_gateway.h"
#include "quayside/futu_futures_gateway.h"
#include "quayside/futu_gateway.h"
#include "quayside/push_listener.h"

namespace quayside {
namespace {

namespace mt = merrow_trader;
using testing::deal_frame;
using testing::deal_push;
using testing::GatewayHarness;
using testing::make_commodity;
using testing::make_order;
using testing::make_stock;
using testing::order_frame;
using testing::order_push;
using testing::placement_reply;
using testing::quote_push;
using testing::wait_until;

// Set when a push reached a function of the derived class.
std::atomic<int> derived_push_calls{0};

// What a user adds: members of its own, a framework operation replaced, and
// functions named like the push entry points, which are no hooks: the
// gateway's push processing is its own and cannot be replaced.
template <class Base>
class JournalingGateway : public Base {
 public:
  JournalingGateway(std::vector<mt::SecurityPtr> securities, std::string name,
                    mt::GatewayOptions options)
      : Base(std::move(securities), std::move(name), std::move(options)),
        journal_{"constructed"} {
    // Pushes are flowing by now; let some be processed while this part of
    // the object is still being built.
    const mt::SecurityPtr& security = this->securities().front();
    const auto first = this->quote.get(security);
    pushed_during_construction_ = wait_until([&] {
      const auto latest = this->quote.get(security);
      return latest != nullptr && latest != first;
    });
  }

  ~JournalingGateway() override {
    journal_.clear();
    const size_t deals = this->deals.size();
    pushed_during_destruction =
        wait_until([&] { return this->deals.size() > deals + 2; });
  }

  std::string place_order(const mt::OrderPtr& order) override {
    journal_.push_back(order->to_string());
    return Base::place_order(order);
  }

  // Same names and arguments as the gateway's push processing; in a
  // gateway whose push processing were virtual they would replace it.
  void process_order(const futu::Table& /*content*/) {
    ++derived_push_calls;
    journal_.push_back("order push");
  }
  void process_deal(const futu::Table& /*content*/) {
    ++derived_push_calls;
    journal_.push_back("deal push");
  }

  bool pushed_during_construction() const {
    return pushed_during_construction_;
  }
  static inline std::atomic<bool> pushed_during_destruction{false};

 private:
  std::vector<std::string> journal_;
  bool pushed_during_construction_ = false;
};

// What a user's listener does: keeps what it heard in itself, guarded,
// since quote and trade calls come on two threads at once.
class Journal : public PushListener {
 public:
  void on_quote(const mt::QuoteStore::RecordPtr& quote) override {
    note("quote " + quote->security->code());
    ++quotes;
  }
  void on_order(const mt::OrderStore::RecordPtr& order) override {
    note("order " + order->to_string());
    ++orders;
  }
  void on_deal(const mt::DealStore::RecordPtr& deal) override {
    note("deal " + deal->dealid);
    ++deals;
  }
  std::atomic<int> quotes{0};
  std::atomic<int> orders{0};
  std::atomic<int> deals{0};

 private:
  void note(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A user's class that hears pushes: it listens from its constructor on,
// while pushes flow, and its destructor does nothing for the listener,
// which the gateway keeps until no push can reach it.
template <class Base>
class ListeningGateway : public Base {
 public:
  ListeningGateway(std::vector<mt::SecurityPtr> securities, std::string name,
                   mt::GatewayOptions options)
      : Base(std::move(securities), std::move(name), std::move(options)),
        journal_(std::make_shared<Journal>()) {
    this->add_push_listener(journal_);
  }

  ~ListeningGateway() override {
    const int deals = journal_->deals;
    heard_during_destruction = wait_until([&] { return journal_->deals > deals + 2; });
  }

  const Journal& journal() const { return *journal_; }
  static inline std::atomic<bool> heard_during_destruction{false};

 private:
  std::shared_ptr<Journal> journal_;
};

template <class Kind>
class GatewayLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override { derived_push_calls = 0; }

  // Deal pushes for `orderid` (each with a new deal id), order pushes for
  // it and quotes, about a thousand of each a second, until stop().
  void keep_pushing(std::string_view context, const std::string& orderid) {
    pusher_ = std::thread([this, context, orderid] {
      for (int i = 0; !stopped_; ++i) {
        const auto wait = std::chrono::milliseconds(0);
        broker().push(context,
                      deal_frame(deal_push(orderid, std::to_string(70000 + i),
                                           500.0)),
                      wait);
        broker().push(context,
                      order_frame(order_push(orderid, 500.0,
                                             "FILLED_PART")),
                      wait);
        broker().push(scripted::QUOTE,
                      scripted::Push::table(futu::PushKind::QUOTE,
                                            quote_push(security->code())),
                      wait);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  void stop() {
    stopped_ = true;
    if (pusher_.joinable()) pusher_.join();
  }

  ~GatewayLifetimeTest() override { stop(); }

  // Places "5001" and waits until the pushes have brought it up to date.
  template <class G>
  void place_watched(G& gateway) {
    gateway.set_trade_mode(Kind::kMode);
    const mt::OrderPtr order = make_order(security, 1);
    broker().reply("place_order", placement_reply("5001"));
    ASSERT_EQ(gateway.place_order(order), "5001");
    // The gateway's own processing brings the order up to date.
    EXPECT_TRUE(wait_until(
        [&] { return order->status() == mt::OrderStatus::PART_FILLED; }));
  }

  scripted::ScriptedBroker& broker() { return harness.broker(); }

  GatewayHarness harness;
  // What the kind trades: a security its trade context has an account for.
  mt::SecurityPtr security = Kind::security();

 private:
  std::atomic<bool> stopped_{false};
  std::thread pusher_;
};

struct Securities {
  using Gateway = FutuGateway;
  static constexpr std::string_view kContext = scripted::SEC_TRADE;
  // Simulated deals: order pushes read the trade mode too.
  static constexpr mt::TradeMode kMode = mt::TradeMode::SIMULATE;
  static mt::SecurityPtr security() { return make_stock("HK.00700", 500); }
};
struct Futures {
  using Gateway = FutuFuturesGateway;
  static constexpr std::string_view kContext = scripted::FUTURE_TRADE;
  static constexpr mt::TradeMode kMode = mt::TradeMode::LIVETRADE;
  static mt::SecurityPtr security() { return make_stock("HK.00700", 500); }
};
struct Crypto {
  using Gateway = FutuCryptoGateway;
  static constexpr std::string_view kContext = scripted::CRYPTO_TRADE;
  static constexpr mt::TradeMode kMode = mt::TradeMode::LIVETRADE;
  static mt::SecurityPtr security() { return make_commodity("CC.BTCUSD"); }
};

using Kinds = ::testing::Types<Securities, Futures, Crypto>;
TYPED_TEST_SUITE(GatewayLifetimeTest, Kinds);

// The contexts go first: no push runs while the members it reads (the
// securities by code, the trade mode, the early pushes) are destroyed.
TYPED_TEST(GatewayLifetimeTest, DestroyedWhilePushesFlow) {
  this->keep_pushing(TypeParam::kContext, "5001");
  using Gateway = typename TypeParam::Gateway;
  auto gateway = this->harness.template make_gateway<Gateway>({this->security});
  this->place_watched(*gateway);
  gateway.reset();
  this->stop();
}

TYPED_TEST(GatewayLifetimeTest, ADerivedClassIsBuiltAndDestroyedAsPushesFlow) {
  using Derived = JournalingGateway<typename TypeParam::Gateway>;
  Derived::pushed_during_destruction = false;
  this->keep_pushing(TypeParam::kContext, "5001");

  auto gateway = this->harness.template make_gateway<Derived>({this->security});
  EXPECT_TRUE(gateway->pushed_during_construction());
  this->place_watched(*gateway);

  gateway.reset();
  EXPECT_TRUE(Derived::pushed_during_destruction);
  this->stop();
  // No push reached the derived class's functions of the entry points' names.
  EXPECT_EQ(derived_push_calls, 0);
}

TYPED_TEST(GatewayLifetimeTest, ADerivedClassListensAndIsDestroyedAsPushesFlow) {
  using Derived = ListeningGateway<typename TypeParam::Gateway>;
  Derived::heard_during_destruction = false;
  this->keep_pushing(TypeParam::kContext, "5001");

  auto gateway = this->harness.template make_gateway<Derived>({this->security});
  this->place_watched(*gateway);
  const Journal& journal = gateway->journal();
  EXPECT_TRUE(wait_until([&] { return journal.quotes > 0 && journal.orders > 0; }));

  gateway.reset();
  EXPECT_TRUE(Derived::heard_during_destruction);
  this->stop();
}

}  // namespace
}  // namespace quayside
