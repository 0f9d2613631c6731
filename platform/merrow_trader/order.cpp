#include "merrow_trader/order.h"

#include "record_text.h"

namespace merrow_trader {

Order::Order(Fields fields)
    : fixed_(std::move(fields)), status_(fixed_.status) {}

OrderStatus Order::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Order::set_status(OrderStatus s) {
  std::lock_guard lock(mu_);
  status_ = s;
}

Value Order::filled_quantity() const {
  std::lock_guard lock(mu_);
  return filled_quantity_;
}

void Order::set_filled_quantity(Value q) {
  std::lock_guard lock(mu_);
  filled_quantity_ = std::move(q);
}

DateTime Order::updated_time() const {
  std::lock_guard lock(mu_);
  return updated_time_;
}

void Order::set_updated_time(DateTime t) {
  std::lock_guard lock(mu_);
  updated_time_ = t;
}

Value Order::filled_avg_price() const {
  std::lock_guard lock(mu_);
  return filled_avg_price_;
}

void Order::set_filled_avg_price(Value p) {
  std::lock_guard lock(mu_);
  filled_avg_price_ = std::move(p);
}

std::string Order::to_string() const {
  RecordText text("Order");
  text.add("security", fixed_.security)
      .add("direction", merrow_trader::to_string(fixed_.direction))
      .add("offset", merrow_trader::to_string(fixed_.offset))
      .add("order_type", merrow_trader::to_string(fixed_.order_type))
      .add("price", fixed_.price)
      .add("quantity", fixed_.quantity);
  std::lock_guard lock(mu_);
  return text.add("status", merrow_trader::to_string(status_))
      .add("filled_quantity", filled_quantity_)
      .add("filled_avg_price", filled_avg_price_)
      .add("updated_time", updated_time_)
      .done();
}

}  // namespace merrow_trader
