// SPDX-License-Identifier: Apache-2.0
// place_order and cancel_order: one broker request each, on the caller's
// thread.
#include <string>

#include "early_pushes.h"
#include "hk_codes.h"
#include "merrow_trader/errors.h"
#include "order_entry.h"
#include "print_line.h"
#include "quayside/futu_gateway.h"
#include "values.h"

namespace quayside {

namespace {

// The price of every market order; the order's own price is not read.
constexpr double kMarketOrderPrice = 0.01;

// Board lots in shares: the product is formed first and truncated after, so
// 2.5 lots of 100 are 250 shares.
int64_t shares_of_lots(const mt::Value& lots, int lot_size) {
  // Whole lots stay in 64-bit integers, because a double cannot hold every integer above 2^53 and
  // a large count could come out changed.
  if (lots.is_int()) {
    int64_t shares = 0;
    // A product past 64 bits would be undefined behaviour, not a quantity.
    if (__builtin_mul_overflow(lots.as_int(), int64_t{lot_size}, &shares)) {
      throw mt::ValueError("cannot convert " + lots.repr() + " lots of " +
                           std::to_string(lot_size) + " to a whole number");
    }
    return shares;
  }
  // The product is a double and may fall just below the whole number: 0.29 * 100 is
  // 28.999999999999996, which gives 28 shares.
  return whole_number_toward_zero(mt::Value(lots.as_double() * lot_size));
}

}  // namespace

PriceAndType price_and_type(const mt::Order& order,
                            std::string_view gateway_class) {
  switch (order.order_type()) {
    case MROrderType::MARKET:
      return {kMarketOrderPrice, futu::OrderType::MARKET};
    case MROrderType::LIMIT:
      return {order.price().as_double(), futu::OrderType::NORMAL};
    case MROrderType::STOP:
      break;
  }
  // Reached by STOP and by any value outside the enumerators, since the switch has no default.
  throw mt::ValueError("Order type " + mt::to_string(order.order_type()) +
                       " is not supported in " + std::string(gateway_class) +
                       ".");
}

// Everything that can reject the order, namely its type, quantity, lot size and direction, is
// worked out before the request is sent. An exception from those steps therefore leaves the order
// unchanged and unregistered.
std::string FutuGateway::place_order(const mt::OrderPtr& order) {
  const auto [price, order_type] = price_and_type(*order, "Futu Gateway");
  const mt::Security& security = *order->security();
  int64_t quantity = whole_number_toward_zero(order->quantity());
  if (is_hk_stock(security)) {
    quantity = shares_of_lots(order->quantity(), board_lot_shares(security));
  }
  std::string code = security.code();
  // The reference cast throws std::bad_cast for anything that is not a Futures, so
  // is_hk_main_futures must hold for that type alone.
  if (is_hk_main_futures(security)) {
    code = get_hk_futures_code(dynamic_cast<const mt::Futures&>(security));
  }
  const futu::TrdSide trd_side = convert_direction_mr2futu(order->direction());
  const futu::TableReply reply = trd_ctx().place_order({
      .price = price,
      .qty = futu::Cell(quantity),
      .code = std::move(code),
      .trd_side = trd_side,
      .order_type = order_type,
      .trd_env = futu_trd_env(),
  });
  return finish_placement(reply, order);
}

std::string FutuGateway::finish_placement(const futu::TableReply& reply,
                                          const mt::OrderPtr& order) {
  // A refusal returns before the order is touched; the empty id is the caller's sign of it.
  if (reply.ret != futu::RET_OK) {
    print_line("[place_order](" + order->to_string() +
               ") failed: " + reply.data_text());
    return "";
  }
  const std::string orderid = cell_text(reply.data.iat(0, "order_id"));
  // Set before the order is registered and before any push is replayed, so that SUBMITTED cannot
  // overwrite a later status. The lambdas below capture by reference and are valid only during the
  // release() call.
  order->set_status(MROrderStatus::SUBMITTED);
  early_pushes_->release(
      orderid, [&] { orders.put(orderid, order); },
      [&](const EarlyPush& push) { replay(orderid, order, push); });
  return orderid;
}

// The caller learns of a refusal only from the printed line. The registered order is not changed
// here.
void FutuGateway::cancel_order(const std::string& orderid) {
  const futu::TableReply reply = trd_ctx().modify_order(
      futu::ModifyOrderOp::CANCEL, orderid, 0, 0, {.trd_env = futu_trd_env()});
  if (reply.ret != futu::RET_OK) {
    print_line("[cancel_order](" + orderid + ") failed: " + reply.data_text());
  }
}

}  // namespace quayside
