// SPDX-License-Identifier: Apache-2.0
// The gateway's push processing, fed through its own handlers with whatever
// the SDK's parser accepts: the body of a quote, order-book, order or deal
// push (the first input byte chooses, see gateway_input.h), a quote push
// split per security as the SDK's receiving thread splits it, for a
// gateway connected to a scripted OpenD, with three orders placed, in the
// trade mode the first byte chooses.
//
// An error thrown by the processing is the gateway's documented answer to
// a push it cannot use; a crash, a leak, undefined behaviour or an
// exception of another kind than std::exception is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "gateway_input.h"
#include "merrow_trader/config.h"
#include "merrow_trader/order.h"
#include "merrow_trader/security.h"
#include "push_handlers.h"
#include "quayside/futu_gateway.h"
#include "quayside/module.h"
#include "quote_split.h"
#include "scripted_broker.h"

namespace {

namespace mt = merrow_trader;

// Orders and deals pile up in the gateway's containers by design; a fresh
// gateway every so many inputs keeps the run's memory bounded.
constexpr size_t kInputsPerGateway = 2000;

mt::SecurityPtr stock(std::string_view code, int lot_size) {
  return std::make_shared<mt::Stock>(mt::Security::Fields{.code = std::string(code),
                                                          .security_name = std::string(code),
                                                          .lot_size = lot_size,
                                                          .exchange = mt::Exchange::SEHK});
}

mt::SecurityPtr futures(std::string_view code) {
  return std::make_shared<mt::Futures>(mt::Security::Fields{.code = std::string(code),
                                                            .security_name = std::string(code),
                                                            .lot_size = 50,
                                                            .exchange = mt::Exchange::HKFE},
                                       "20240627");
}

class Fixture {
 public:
  Fixture() {
    // Every renewal unlocks and places again, far more often than the
    // broker's request limits allow.
    ::setenv("FUTU_SDK_REQUEST_LIMITS", "off", 1);
    broker_.respond("unlock_trade",
                    [](const auto&) { return scripted::Reply::message("unlock success"); });
    const futu::ConnectArgs args = broker_.connect_args();
    mt::config::set_gateway("Futu", mt::GatewayEntry{{"host", args.host},
                                                     {"port", args.port},
                                                     {"pwd_unlock", "fuzz-unlock"}});
    quayside::load_module();
  }

  // The gateway for the next input, renewed every kInputsPerGateway.
  quayside::FutuGateway& gateway() {
    if (!gateway_ || ++inputs_ == kInputsPerGateway) renew();
    return *gateway_;
  }

 private:
  void renew() {
    if (gateway_) gateway_->close();
    gateway_.reset();
    inputs_ = 0;
    std::vector<mt::SecurityPtr> securities = {stock(fuzz::kFuzzCodes[0], 100),
                                               stock(fuzz::kFuzzCodes[1], 1),
                                               futures(fuzz::kFuzzCodes[2])};
    gateway_ = std::make_unique<quayside::FutuGateway>(securities, "fuzz");
    gateway_->set_trade_mode(mt::TradeMode::SIMULATE);
    for (size_t i = 0; i < std::size(fuzz::kRegisteredOrders); ++i) {
      broker_.reply("place_order",
                    scripted::Reply::ok(scripted::make_table(
                        {"order_id"}, {{std::to_string(fuzz::kRegisteredOrders[i])}})));
      auto order = std::make_shared<mt::Order>(mt::Order::Fields{
          .security = securities[i],
          .price = 320.0,
          .quantity = 3,
          .direction = i % 2 ? mt::Direction::SHORT : mt::Direction::LONG,
          .offset = mt::Offset::NONE,
          .order_type = mt::OrderType::LIMIT,
          .status = mt::OrderStatus::UNKNOWN,
          .create_time = mt::DateTime(),
      });
      if (gateway_->place_order(order).empty()) fuzz::fail("the scripted placement was refused");
    }
  }

  scripted::ScriptedBroker broker_;
  std::unique_ptr<quayside::FutuGateway> gateway_;
  size_t inputs_ = 0;
};

// An error the handler throws is the gateway's documented answer to a push
// it cannot use: the SDK prints it and hands over the next push.
template <class Handler>
void hand_over(Handler& handler, std::string_view body) {
  try {
    handler.on_recv_rsp(body);
  } catch (const std::exception&) {
  }
}

template <class Handler>
void hand_over_new(quayside::FutuGateway& gateway, std::string_view body) {
  Handler handler(gateway);
  hand_over(handler, body);
}

void process(quayside::FutuGateway& gateway, futu::PushKind kind, std::string_view push) {
  switch (kind) {
    case futu::PushKind::QUOTE: {
      quayside::QuoteHandler handler(gateway);
      std::string scratch;
      futu::detail::for_each_quote(push, scratch,
                                   [&](std::string_view quote) { hand_over(handler, quote); });
      return;
    }
    case futu::PushKind::ORDER_BOOK:
      return hand_over_new<quayside::OrderBookHandler>(gateway, push);
    case futu::PushKind::ORDER:
      return hand_over_new<quayside::TradeOrderHandler>(gateway, push);
    case futu::PushKind::DEAL:
      return hand_over_new<quayside::TradeDealHandler>(gateway, push);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  quayside::FutuGateway& gateway = fixture.gateway();
  gateway.set_trade_mode(fuzz::gateway_input_live(data[0]) ? mt::TradeMode::LIVETRADE
                                                          : mt::TradeMode::SIMULATE);
  process(gateway, fuzz::gateway_input_kind(data[0]),
          std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
