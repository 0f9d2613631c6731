// SPDX-License-Identifier: Apache-2.0
// Subscribing a sink to the component's events: the sink object, an
// IDispatch in front of it for the component's outgoing interface, and the
// connection (connection point and advise cookie) that Unadvises when it
// goes. Everything here runs on the host thread.
#ifndef WHEELHOUSE_SRC_SUBSCRIPTION_H_
#define WHEELHOUSE_SRC_SUBSCRIPTION_H_

#include <ocidl.h>

#include <functional>
#include <memory>

#include "event_interface.h"
#include "wheelhouse/cel_sink_base.h"
#include "wheelhouse/com_ptr.h"
#include "wheelhouse/dispatch.h"

namespace cqg {

// An advise cookie with its connection point; Unadvises on destruction
// (reporting a failure with one line), which must happen in the apartment
// that advised, before it is uninitialised.
class EventConnection {
 public:
  EventConnection() = default;
  EventConnection(ComPtr<IConnectionPoint> point, DWORD cookie) : point_(std::move(point)), cookie_(cookie) {}
  EventConnection(EventConnection&& other) noexcept = default;
  EventConnection& operator=(EventConnection&& other) noexcept;
  ~EventConnection();

 private:
  void Unadvise();

  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

struct Subscription {
  std::shared_ptr<CELSinkBase> sink;
  EventConnection connection;  // declared last: it goes first
};

// Constructs a sink with `make` (its constructor runs now, on this
// thread), puts an IDispatch for `events` in front of it and advises the
// component's connection point of that interface. Throws a ComError naming
// the failed step.
Subscription Subscribe(const Dispatch& component, std::shared_ptr<const EventInterface> events,
                       const std::function<std::shared_ptr<CELSinkBase>()>& make);

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_SUBSCRIPTION_H_
