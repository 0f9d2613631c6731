// SPDX-License-Identifier: Apache-2.0
// A framework order. The framework and the gateway share one Order object:
// the gateway updates its execution fields on a broker push thread while the
// framework reads them on its own thread. Every field read and write is
// atomic with respect to the others (each field is read or written whole);
// a reader may still see some fields of an update before others.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "merrow_trader/datetime.h"
#include "merrow_trader/enums.h"
#include "merrow_trader/security.h"
#include "merrow_trader/value.h"

namespace merrow_trader {

class Order {
 public:
  // What the framework fixes when it creates an order.
  struct Fields {
    SecurityPtr security;
    Value price = 0.0;
    Value quantity = 0.0;
    Direction direction = Direction::LONG;
    Offset offset = Offset::NONE;
    OrderType order_type = OrderType::MARKET;
    OrderStatus status = OrderStatus::UNKNOWN;
    DateTime create_time;
  };

  explicit Order(Fields fields);
  Order(const Order&) = delete;
  Order& operator=(const Order&) = delete;

  // Immutable after construction; readable from any thread without locking.
  const SecurityPtr& security() const { return fixed_.security; }
  const Value& price() const { return fixed_.price; }
  const Value& quantity() const { return fixed_.quantity; }
  Direction direction() const { return fixed_.direction; }
  Offset offset() const { return fixed_.offset; }
  OrderType order_type() const { return fixed_.order_type; }
  DateTime create_time() const { return fixed_.create_time; }

  // Execution state; each accessor is thread-safe.
  OrderStatus status() const;
  void set_status(OrderStatus s);
  Value filled_quantity() const;
  void set_filled_quantity(Value q);
  DateTime updated_time() const;
  void set_updated_time(DateTime t);
  Value filled_avg_price() const;
  void set_filled_avg_price(Value p);

  // "Order(security=HK.00700, direction=Direction.LONG, ...)"; thread-safe.
  std::string to_string() const;

 private:
  const Fields fixed_;
  mutable std::mutex mu_;
  OrderStatus status_;
  Value filled_quantity_ = 0.0;
  DateTime updated_time_;
  Value filled_avg_price_ = 0.0;
};

using OrderPtr = std::shared_ptr<Order>;

}  // namespace merrow_trader
