// SPDX-License-Identifier: Apache-2.0
// The component's default outgoing interface as its type library
// describes it: the interface identifier, and for each event (by dispatch
// identifier) its name and the CELSinkBase handler of that name.
#ifndef WHEELHOUSE_SRC_EVENT_INTERFACE_H_
#define WHEELHOUSE_SRC_EVENT_INTERFACE_H_

#include <oaidl.h>

#include <string>
#include <utility>
#include <vector>

#include "event_handlers.h"

namespace cqg {

class EventInterface {
 public:
  struct Event {
    std::wstring name;
    const EventHandler* handler;  // nullptr when CELSinkBase has no handler of that name
  };

  // Reads the default source interface of the coclass `component` from
  // `library`; throws a ComError when the library lacks it. Any thread.
  static EventInterface Of(ITypeLib& library, REFCLSID component);

  const IID& iid() const { return iid_; }
  // The event with dispatch identifier `id`, or nullptr.
  const Event* Find(DISPID id) const;

 private:
  IID iid_{};
  // Sorted by identifier: Find runs for every event that reaches a sink,
  // and a binary search over one array touches fewer cache lines than a
  // tree's nodes.
  std::vector<std::pair<DISPID, Event>> events_;
};

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_EVENT_INTERFACE_H_
