// SPDX-License-Identifier: Apache-2.0
#include "subscription.h"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "failure_text.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/text.h"
#include "wheelhouse/trace.h"

namespace cqg {
namespace {

// The COM object the component calls for each event. It never lets a
// failure travel back into the component: an event without a handler or a
// handler that throws is reported with one line and answered with S_OK.
class SinkDispatch final : public IDispatch {
 public:
  SinkDispatch(std::shared_ptr<CELSinkBase> sink, std::shared_ptr<const EventInterface> events)
      : sink_(std::move(sink)), events_(std::move(events)) {}

  // The object is born with a reference count of one, and that first reference is the one the
  // returned ComPtr takes over.
  static ComPtr<IDispatch> Make(std::shared_ptr<CELSinkBase> sink,
                                std::shared_ptr<const EventInterface> events) {
    return ComPtr<IDispatch>::Attach(
        std::make_unique<SinkDispatch>(std::move(sink), std::move(events)).release());
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The event interface is a dispatch interface, so the same IDispatch pointer answers for its
    // identifier too: its events arrive through Invoke.
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != events_->iid()) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    // The unique_ptr deletes this object as soon as the statement ends, so the count to return is
    // kept in a local and no member is touched afterwards.
    if (left == 0) std::unique_ptr<SinkDispatch> last(this);
    return left;
  }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // Set before the lookup, so the caller finds an empty result on every path, including an
    // unknown event and a failed handler.
    if (result != nullptr) VariantInit(result);
    const EventInterface::Event* event = events_->Find(id);
    if (event == nullptr) {
      Trace("Event with dispatch identifier " + std::to_string(id) + " is not in the type library");
    } else if (event->handler == nullptr) {
      Trace("Event " + Narrow(event->name) + " has no handler");
    } else {
      // Null parameters become an empty DISPPARAMS with no arguments, so deliver can take a
      // reference in either case.
      Deliver(*event, params == nullptr ? DISPPARAMS{} : *params);
    }
    return S_OK;
  }

 private:
  void Deliver(const EventInterface::Event& event, const DISPPARAMS& params) {
    try {
      event.handler->deliver(*sink_, params);
    } catch (...) {
      Trace("Handler On" + Narrow(event.name) + " failed: " + CurrentFailureText());
    }
  }

  std::atomic<ULONG> references_{1};
  // Shared with the Subscription that Subscribe returns: a reference the component still holds on
  // this object keeps the sink alive.
  std::shared_ptr<CELSinkBase> sink_;
  std::shared_ptr<const EventInterface> events_;
};

}  // namespace

EventConnection& EventConnection::operator=(EventConnection&& other) noexcept {
  if (this != &other) {
    // The old connection is ended first, because overwriting the cookie would leave no way to end
    // it later.
    Unadvise();
    point_ = std::move(other.point_);
    cookie_ = other.cookie_;
  }
  return *this;
}

EventConnection::~EventConnection() { Unadvise(); }

void EventConnection::Unadvise() {
  // The connection point doubles as the mark of a live connection: a default-constructed object
  // has none and does nothing here, whatever its cookie holds.
  if (!point_) return;
  const HRESULT hr = point_->Unadvise(cookie_);
  if (FAILED(hr)) Trace(ComError("Unadvise", hr).what());
  // Dropped even when Unadvise failed, so a cookie is tried only once.
  point_.Reset();
}

// Nothing needs undoing when a step throws: until Advise succeeds there is no connection, and the
// locals release the sink's front and the connection point.
Subscription Subscribe(const Dispatch& component, std::shared_ptr<const EventInterface> events,
                       const std::function<std::shared_ptr<CELSinkBase>()>& make) {
  std::shared_ptr<CELSinkBase> sink = make();
  // The events are copied here, not moved, because their interface identifier is needed again
  // below to find the connection point.
  const ComPtr<IDispatch> front = SinkDispatch::Make(sink, events);
  const auto container = ComPtr<IDispatch>::Copy(component.get())
                             .Query<IConnectionPointContainer>("QueryInterface(IConnectionPointContainer)");
  ComPtr<IConnectionPoint> point;
  Check(container->FindConnectionPoint(events->iid(), point.Put()), "FindConnectionPoint");
  DWORD cookie = 0;
  // Events can arrive from here on, so the sink must be complete by now. The local reference to
  // the front goes on return, which leaves the component's own to keep it alive.
  Check(point->Advise(front.get(), &cookie), "Advise");
  return Subscription{std::move(sink), EventConnection(std::move(point), cookie)};
}

}  // namespace cqg
