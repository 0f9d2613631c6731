// The component's default outgoing interface as its type library
// describes it: the interface identifier, and for each event (by dispatch
// identifier) its name and the CELSinkBase handler of that name.
#ifndef WHEELHOUSE_SRC_EVENT_INTERFACE_H_
#define WHEELHOUSE_SRC_EVENT_INTERFACE_H_

#include <oaidl.h>

#include <map>
#include <string>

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
  std::map<DISPID, Event> events_;
};

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_EVENT_INTERFACE_H_
