// SPDX-License-Identifier: Apache-2.0
// The handlers of CELSinkBase by event name, and how an event's
// arguments reach one: taken from the last-first DISPPARAMS in declared
// order, objects as Dispatch and everything else as Variant.
#ifndef WHEELHOUSE_SRC_EVENT_HANDLERS_H_
#define WHEELHOUSE_SRC_EVENT_HANDLERS_H_

#include <oaidl.h>

#include <string_view>

#include "wheelhouse/cel_sink_base.h"

namespace cqg {

struct EventHandler {
  std::wstring_view event;  // the component's event name; the handler is On + event
  // Calls the handler of `sink` with the arguments of `params`; throws
  // std::invalid_argument when their number or kinds do not fit.
  void (*deliver)(CELSinkBase& sink, const DISPPARAMS& params);
};

// The handler of `event`, or nullptr when CELSinkBase has none.
const EventHandler* FindEventHandler(std::wstring_view event);

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_EVENT_HANDLERS_H_
