// Order and deal pushes into the framework's orders and deals.
#include <exception>
#include <memory>
#include <string>

#include "hk_codes.h"
#include "merrow_trader/utils.h"
#include "print_line.h"
#include "quayside/futu_gateway.h"
#include "random_uuid.h"
#include "values.h"

namespace quayside {

namespace {

constexpr std::string_view kSimulatedDealPrefix = "futu-sim-deal-";

// A broker quantity in the framework's units: board lots for a Hong Kong
// stock (real division, so 1000 shares of lots of 500 are 2.0), unchanged
// otherwise. Throws ValueError for a lot size that is not positive.
mt::Value framework_quantity(const futu::Cell& broker_quantity,
                             const mt::Security& security) {
  if (!is_hk_stock(security)) return cell_value(broker_quantity);
  return broker_quantity.as_double() / board_lot_shares(security);
}

bool is_fill(MROrderStatus status) {
  return status == MROrderStatus::FILLED ||
         status == MROrderStatus::PART_FILLED;
}

// The framework's status for a pushed order_status cell; a text is read in
// place rather than copied.
MROrderStatus pushed_status(const futu::Cell& order_status) {
  if (order_status.is_text()) {
    return convert_orderstatus_futu2mr(order_status.as_text());
  }
  return convert_orderstatus_futu2mr(cell_text(order_status));
}

std::string_view operation_of(EarlyPushes::Kind kind) {
  return kind == EarlyPushes::Kind::ORDER ? "process_order" : "process_deal";
}

}  // namespace

FutuGateway::PushedOrder FutuGateway::pushed_order(const futu::Table& content,
                                                   EarlyPushes::Kind kind) {
  PushedOrder pushed{cell_text(content.iat(0, "order_id")), nullptr};
  early_pushes_.find_or_keep(pushed.orderid, kind, content, [&] {
    pushed.order = orders.get(pushed.orderid);
    return pushed.order != nullptr;
  });
  return pushed;
}

void FutuGateway::replay(const EarlyPushes::Push& push) noexcept {
  try {
    if (push.kind == EarlyPushes::Kind::ORDER) {
      process_order(push.content);
    } else {
      process_deal(push.content);
    }
  } catch (const std::exception& error) {
    // The push was kept under its order id, so the first row exists.
    print_line("[" + std::string(operation_of(push.kind)) + "](" +
               cell_text(push.content.iat(0, "order_id")) +
               ") failed: " + error.what());
  }
}

MROrderStatus FutuGateway::update_order(mt::Order& order,
                                        const futu::Table& content,
                                        const mt::Value& filled_quantity) {
  order.set_filled_quantity(filled_quantity);
  order.set_updated_time(
      mt::try_parsing_datetime(content.iat(0, "updated_time").as_text()));
  order.set_filled_avg_price(cell_value(content.iat(0, "dealt_avg_price")));
  const MROrderStatus status = pushed_status(content.iat(0, "order_status"));
  order.set_status(status);
  return status;
}

void FutuGateway::process_order(const futu::Table& content) {
  const auto [orderid, order] =
      pushed_order(content, EarlyPushes::Kind::ORDER);
  if (!order) return;
  const MROrderStatus status = update_order(
      *order, content,
      framework_quantity(content.iat(0, "dealt_qty"), *order->security()));
  if (trade_mode() == mt::TradeMode::SIMULATE && is_fill(status)) {
    // In the simulated trade mode fills are known from the order pushes
    // alone: each becomes a deal, as the order now stands.
    const std::string dealid =
        std::string(kSimulatedDealPrefix) + random_uuid4();
    deals.put(dealid, std::make_shared<mt::Deal>(mt::Deal{
                          .security = order->security(),
                          .direction = order->direction(),
                          .offset = order->offset(),
                          .order_type = order->order_type(),
                          .updated_time = order->updated_time(),
                          .filled_avg_price = order->filled_avg_price(),
                          .filled_quantity = order->filled_quantity(),
                          .dealid = dealid,
                          .orderid = orderid,
                      }));
  }
  orders.put(orderid, order);
}

void FutuGateway::put_deal(const std::string& orderid,
                           const std::string& dealid, const mt::Order& order,
                           const futu::Table& content,
                           mt::Value filled_quantity) {
  deals.put(dealid,
            std::make_shared<mt::Deal>(mt::Deal{
                .security = order.security(),
                .direction = order.direction(),
                .offset = order.offset(),
                .order_type = order.order_type(),
                .updated_time = mt::try_parsing_datetime(
                    content.iat(0, "create_time").as_text()),
                .filled_avg_price = cell_value(content.iat(0, "price")),
                .filled_quantity = std::move(filled_quantity),
                .dealid = dealid,
                .orderid = orderid,
            }));
}

void FutuGateway::process_deal(const futu::Table& content) {
  const std::string dealid = cell_text(content.iat(0, "deal_id"));
  const auto [orderid, order] = pushed_order(content, EarlyPushes::Kind::DEAL);
  if (!order) return;
  put_deal(orderid, dealid, *order, content,
           framework_quantity(content.iat(0, "qty"), *order->security()));
}

}  // namespace quayside
