// SPDX-License-Identifier: Apache-2.0
// Order and deal pushes into the framework's orders and deals.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "early_pushes.h"
#include "hk_codes.h"
#include "merrow_trader/utils.h"
#include "print_line.h"
#include "quayside/futu_gateway.h"
#include "random_uuid.h"
#include "values.h"

namespace quayside {

namespace {

// Matches a pushed order or deal to the framework's order by order id and applies it. When
// pushed_order finds the order, the push is applied at once; when it does not, early_pushes_ holds
// the push, and replay later sends it through the same two apply functions. An order push changes
// the shared order in place, while a deal push builds a new deal from the order's terms and the
// push's own figures. Records go into orders or deals before the listeners are told of them.
constexpr std::string_view kSimulatedDealPrefix = "futu-sim-deal-";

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
  // A number goes through the same conversion as its text, so 99 is looked up as "99" and fails
  // like an unknown name.
  return convert_orderstatus_futu2mr(cell_text(order_status));
}

}  // namespace

FutuGateway::PushedOrder FutuGateway::pushed_order(const futu::Table& content,
                                                   EarlyPushKind kind) {
  PushedOrder pushed{cell_text(content.iat(0, "order_id")), nullptr};
  // The lookup is passed in, not made beforehand, so finding the order and keeping the push are
  // settled in one call. A null order tells the caller to do nothing more for now.
  early_pushes_->find_or_keep(pushed.orderid, kind, content, [&] {
    pushed.order = orders.get(pushed.orderid);
    return pushed.order != nullptr;
  });
  return pushed;
}

// Board lots for a Hong Kong stock (real division, so 1000 shares of lots
// of 500 are 2.0), the broker's quantity unchanged for other securities; a
// real number always for crypto.
mt::Value FutuGateway::pushed_quantity(const futu::Cell& quantity,
                                       const mt::Security& security) const {
  if (push_rules_ == PushRules::CRYPTO) {
    return real_number(cell_value(quantity));
  }
  if (!is_hk_stock(security)) return cell_value(quantity);
  return quantity.as_double() / board_lot_shares(security);
}

void FutuGateway::process_order(const futu::Table& content) {
  const auto [orderid, order] =
      pushed_order(content, EarlyPushKind::ORDER);
  if (order) apply_order_push(orderid, order, content);
}

void FutuGateway::process_deal(const futu::Table& content) {
  // This has to come before pushed_order, which may keep the push: a deal whose id cannot be read
  // throws here and is never kept.
  const std::string dealid = cell_text(content.iat(0, "deal_id"));
  const auto [orderid, order] = pushed_order(content, EarlyPushKind::DEAL);
  if (order) apply_deal_push(orderid, dealid, *order, content);
}

// Errors are printed and swallowed so that one bad kept push does not stop the others. Because of
// noexcept, an exception not derived from std::exception would end the process.
void FutuGateway::replay(const std::string& orderid, const mt::OrderPtr& order,
                         const EarlyPush& push) noexcept {
  try {
    if (push.kind == EarlyPushKind::ORDER) {
      apply_order_push(orderid, order, push.content);
    } else {
      // Kept only after its deal id was read, so the id is there.
      apply_deal_push(orderid, cell_text(push.content.iat(0, "deal_id")),
                      *order, push.content);
    }
  } catch (const std::exception& error) {
    print_line("[" + std::string(operation_of(push.kind)) + "](" + orderid +
               ") failed: " + error.what());
  }
}

void FutuGateway::apply_order_push(const std::string& orderid,
                                   const mt::OrderPtr& order,
                                   const futu::Table& content) {
  // The quantity is worked out before any setter runs, so a failure there leaves the order
  // untouched.
  order->set_filled_quantity(
      pushed_quantity(content.iat(0, "dealt_qty"), *order->security()));
  order->set_updated_time(
      mt::try_parsing_datetime(content.iat(0, "updated_time").as_text()));
  order->set_filled_avg_price(cell_value(content.iat(0, "dealt_avg_price")));
  // An unknown status throws here: the quantity, time and price above are already written, but the
  // status stays as it was and nothing is stored or announced.
  const MROrderStatus status = pushed_status(content.iat(0, "order_status"));
  order->set_status(status);
  if (push_rules_ == PushRules::EQUITY &&
      trade_mode_.mode() == mt::TradeMode::SIMULATE && is_fill(status)) {
    // In the simulated trade mode fills are known from the order pushes
    // alone: each becomes a deal, as the order now stands.
    const std::string dealid =
        std::string(kSimulatedDealPrefix) + random_uuid4();
    // Copies the order after the setters above, so the quantity is the total filled so far: with
    // lots of 500, pushes of 500 and then 1000 shares give deals of 1.0 and 2.0.
    const mt::DealStore::RecordPtr deal = std::make_shared<mt::Deal>(mt::Deal{
        .security = order->security(),
        .direction = order->direction(),
        .offset = order->offset(),
        .order_type = order->order_type(),
        .updated_time = order->updated_time(),
        .filled_avg_price = order->filled_avg_price(),
        .filled_quantity = order->filled_quantity(),
        .dealid = dealid,
        .orderid = orderid,
    });
    deals.put(dealid, deal);
    tell_listeners(&PushListener::on_deal, deal);
  }
  orders.put(orderid, order);
  tell_listeners(&PushListener::on_order, order);
}

// Reads the order only for its terms; its status and filled quantity change through order pushes
// alone.
void FutuGateway::apply_deal_push(const std::string& orderid,
                                  const std::string& dealid,
                                  const mt::Order& order,
                                  const futu::Table& content) {
  mt::Value filled_quantity =
      pushed_quantity(content.iat(0, "qty"), *order.security());
  const mt::DealStore::RecordPtr deal = std::make_shared<mt::Deal>(mt::Deal{
      .security = order.security(),
      .direction = order.direction(),
      .offset = order.offset(),
      .order_type = order.order_type(),
      .updated_time =
          mt::try_parsing_datetime(content.iat(0, "create_time").as_text()),
      .filled_avg_price = cell_value(content.iat(0, "price")),
      .filled_quantity = std::move(filled_quantity),
      .dealid = dealid,
      .orderid = orderid,
  });
  deals.put(dealid, deal);
  tell_listeners(&PushListener::on_deal, deal);
}

}  // namespace quayside
