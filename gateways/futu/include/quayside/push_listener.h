// SPDX-License-Identifier: Apache-2.0
//
// PushListener: how a user's code hears what a gateway did with each push.
//
// A listener is an object of its own, registered with
// FutuGateway::add_push_listener and shared with the gateway, which keeps
// it until the gateway is destroyed, after its push threads have ended. So
// a listener outlives every call made to it, whatever a class derived from
// the gateway destroys first: a derived class keeps a shared_ptr to its
// listener and reads what the listener recorded through it, and no rule
// about the order of destruction arises. (A listener that reached back
// into members of the derived class would bring the race back; what it
// records, it keeps in itself.)
//
// When and where. Each call comes after the gateway has stored the record
// it names, so that the record handed over is the one the gateway's
// containers hold. Quote and order-book calls run on the quote context's
// receiving thread, order and deal calls on the trade context's, so two
// calls may run at once: a listener guards its own state. An order or deal
// push that arrived before its placement's reply is applied, and heard,
// on the thread of that place_order, inside it. A push the gateway drops
// (a code it does not trade, a failed or malformed push, an unknown status)
// is not heard. Like a push handler (futu/handlers.h), a call may ask the
// gateway and the broker for anything, but must not close or destroy the
// gateway. What a call throws is printed as one line; the other listeners
// still hear the push.
#pragma once

#include <memory>

#include "merrow_trader/containers.h"

namespace quayside {

class PushListener {
 public:
  virtual ~PushListener() = default;

  // A quote push stored `quote` in the gateway's `quote` container.
  virtual void on_quote(const merrow_trader::QuoteStore::RecordPtr& /*quote*/) {
  }
  // An order-book push stored `book` in `orderbook`.
  virtual void on_orderbook(
      const merrow_trader::OrderBookStore::RecordPtr& /*book*/) {}
  // An order push updated `order` and stored it back in `orders`.
  virtual void on_order(const merrow_trader::OrderStore::RecordPtr& /*order*/) {
  }
  // A deal was stored in `deals`: from a deal push, or, in the simulated
  // trade mode, made from an order push's fill (heard before that push's
  // on_order).
  virtual void on_deal(const merrow_trader::DealStore::RecordPtr& /*deal*/) {}
};

}  // namespace quayside
