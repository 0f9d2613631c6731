// SPDX-License-Identifier: Apache-2.0
#include "merrow_trader/order.h"

#include "record_text.h"

namespace merrow_trader {

// Holds an order in two parts: the fields given at creation, read without a lock, and the
// execution fields, which one mutex guards so that threads can update and read them at once. Each
// getter copies one field out under the lock and each setter replaces one, so a field is not seen
// half written, but two calls in a row are not one atomic step. status_ starts from the given
// fields and then changes alone, leaving fixed_.status as it was; fixed_ must be declared before
// status_ for this to work.
Order::Order(Fields fields)
    : fixed_(std::move(fields)), status_(fixed_.status) {}

namespace {

template <class T>
T read_locked(std::mutex& mu, const T& field) {
  // Held until the returned copy has been made, which is why the result is a value and not a
  // reference.
  std::lock_guard lock(mu);
  return field;
}

template <class T>
void write_locked(std::mutex& mu, T& field, T value) {
  std::lock_guard lock(mu);
  field = std::move(value);
}

}  // namespace

OrderStatus Order::status() const { return read_locked(mu_, status_); }
void Order::set_status(OrderStatus s) { write_locked(mu_, status_, s); }

Value Order::filled_quantity() const {
  return read_locked(mu_, filled_quantity_);
}
void Order::set_filled_quantity(Value q) {
  write_locked(mu_, filled_quantity_, std::move(q));
}

DateTime Order::updated_time() const { return read_locked(mu_, updated_time_); }
void Order::set_updated_time(DateTime t) { write_locked(mu_, updated_time_, t); }

Value Order::filled_avg_price() const {
  return read_locked(mu_, filled_avg_price_);
}
void Order::set_filled_avg_price(Value p) {
  write_locked(mu_, filled_avg_price_, std::move(p));
}

std::string Order::to_string() const {
  RecordText text("Order");
  text.add("security", fixed_.security)
      .add("direction", merrow_trader::to_string(fixed_.direction))
      .add("offset", merrow_trader::to_string(fixed_.offset))
      .add("order_type", merrow_trader::to_string(fixed_.order_type))
      .add("price", fixed_.price)
      .add("quantity", fixed_.quantity);
  // One lock covers all four execution fields, so the text shows them at a single moment. They are
  // read directly because the getters would lock mu_ again on the same thread, which std::mutex
  // does not allow.
  std::lock_guard lock(mu_);
  return text.add("status", merrow_trader::to_string(status_))
      .add("filled_quantity", filled_quantity_)
      .add("filled_avg_price", filled_avg_price_)
      .add("updated_time", updated_time_)
      .done();
}

}  // namespace merrow_trader
