// SPDX-License-Identifier: Apache-2.0
#include "event_interface.h"

#include <algorithm>

#include "type_info_owners.h"
#include "wheelhouse/com_ptr.h"

namespace cqg {
namespace {

// Builds a table from the component's type library that maps each event's dispatch identifier to
// its name and handler. Of finds the coclass's default source interface, records its identifier,
// and ties each function it describes to a CELSinkBase handler by name. The table is then sorted
// by identifier, which the binary search in Find relies on. A failed type library call ends the
// build with a ComError.
ComPtr<ITypeInfo> DefaultSource(ITypeLib& library, REFCLSID component) {
  ComPtr<ITypeInfo> coclass;
  Check(library.GetTypeInfoOfGuid(component, coclass.Put()), "type information of CQG.CQGCEL.4");
  const TypeAttributes attributes(*coclass.get());
  for (UINT n = 0; n < attributes->cImplTypes; ++n) {
    INT flags = 0;
    Check(coclass->GetImplTypeFlags(n, &flags), "ITypeInfo::GetImplTypeFlags");
    constexpr INT kDefaultSource = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
    // Both bits are required: a default interface that is not a source, or a source that is not
    // the default, is passed over.
    if ((flags & kDefaultSource) != kDefaultSource) continue;
    HREFTYPE reference = 0;
    Check(coclass->GetRefTypeOfImplType(n, &reference), "ITypeInfo::GetRefTypeOfImplType");
    ComPtr<ITypeInfo> source;
    Check(coclass->GetRefTypeInfo(reference, source.Put()), "ITypeInfo::GetRefTypeInfo");
    return source;
  }
  throw ComError("default source interface of CQG.CQGCEL.4", TYPE_E_ELEMENTNOTFOUND);
}

}  // namespace

EventInterface EventInterface::Of(ITypeLib& library, REFCLSID component) {
  const ComPtr<ITypeInfo> source = DefaultSource(library, component);
  const TypeAttributes attributes(*source.get());
  EventInterface events;
  events.iid_ = attributes->guid;
  for (UINT n = 0; n < attributes->cFuncs; ++n) {
    const FunctionDescription function(*source.get(), n);
    std::wstring name = MemberName(*source.get(), function->memid);
    // Looked up before the name is moved into the entry. An event without a handler is still
    // entered, with a null pointer.
    const EventHandler* handler = FindEventHandler(name);
    events.events_.emplace_back(function->memid, Event{std::move(name), handler});
  }
  // The first description of an identifier is the one that counts.
  const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Stability keeps equal identifiers in declared order, and unique keeps the first of each run:
  // 5a, 3b, 5c sorts to 3b, 5a, 5c and ends as 3b, 5a.
  std::stable_sort(events.events_.begin(), events.events_.end(), byId);
  const auto sameId = [](const auto& a, const auto& b) { return a.first == b.first; };
  events.events_.erase(std::unique(events.events_.begin(), events.events_.end(), sameId), events.events_.end());
  return events;
}

const EventInterface::Event* EventInterface::Find(DISPID id) const {
  const auto found = std::lower_bound(events_.begin(), events_.end(), id,
                                      [](const auto& event, DISPID wanted) { return event.first < wanted; });
  // The search stops at the first identifier not below the wanted one: looking for 4 among 3 and 5
  // lands on 5, hence the equality test.
  return found == events_.end() || found->first != id ? nullptr : &found->second;
}

}  // namespace cqg
