// SPDX-License-Identifier: Apache-2.0
#include "host_thread.h"

#include <objbase.h>

#include <stdexcept>
#include <utility>

#include "event_interface.h"
#include "failure_text.h"
#include "marshaled_stream.h"
#include "sink_internal.h"
#include "subscription.h"
#include "type_library.h"
#include "wheelhouse/apartment.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/trace.h"

namespace cqg {
namespace {

CLSID ComponentClass() {
  CLSID clsid{};
  Check(CLSIDFromProgID(kComponentProgId, &clsid), "CLSIDFromProgID(CQG.CQGCEL.4)");
  return clsid;
}

Dispatch CreateComponent(REFCLSID clsid) {
  ComPtr<IDispatch> component;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                         component.PutVoid()),
        "CoCreateInstance(CQG.CQGCEL.4)");
  return Dispatch(std::move(component));
}

// Cuts the component off from every other apartment when it goes, so the
// references behind their proxies (the calling thread's cqgCEL among them)
// are released here, before the apartment is uninitialised.
class ExternalConnections {
 public:
  explicit ExternalConnections(const Dispatch& component) : component_(component) {}
  ExternalConnections(const ExternalConnections&) = delete;
  ExternalConnections& operator=(const ExternalConnections&) = delete;
  ~ExternalConnections() {
    const HRESULT hr = CoDisconnectObject(component_.get(), 0);
    if (FAILED(hr)) Trace(ComError("CoDisconnectObject", hr).what());
  }

 private:
  const Dispatch& component_;
};

UniqueHandle CreateShutdownEvent() {
  UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  CheckWin32(static_cast<bool>(event), "CreateEvent(shutdownEvent)");
  return event;
}

}  // namespace

HostThread::HostThread() : shutdownEvent(CreateShutdownEvent()) {}

void HostThread::RequestStop() {
  stopRequested = true;
  SetEvent(shutdownEvent.get());
}

void HostThread::threadedFunction(const Wheelhouse::SinkFactory& sinkType) {
  try {
    Trace("COM framework is initializing...");
    ApartmentGuard apartment = InitializeApartment(COINIT_APARTMENTTHREADED);
    Trace("COM framework is initialized!");
    // Everything serveComponent holds is released when it returns or
    // fails, while the apartment still exists.
    serveComponent(sinkType);
    Trace("COM framework is uninitializing...");
    apartment.Uninitialize();
    Trace("COM framework is uninitialized!");
  } catch (...) {
    if (!eventAllPrepared.IsSet()) {
      creationFailure = std::current_exception();  // for Init, which waits for it
      eventAllPrepared.Set();
      return;
    }
    Trace("cel_threadfunc failed: " + CurrentFailureText());
  }
  if (!stopRequested) abandonStartup();
}

// The pump ended without being told to stop (a WM_QUIT, a failed wait):
// a start-up still awaited can no longer be answered, so it ends as a data
// error does and startupCel's wait ends with it. Host thread, once its
// apartment is gone, so the calling thread's next call into the component
// fails instead of waiting for a pump.
void HostThread::abandonStartup() {
  if (eventCELStarted.IsSet()) return;
  Trace("cel_threadfunc ended before CQGCEL started");
  SetError();  // before the signal: a released waiter sees it
  eventCELStarted.Set();
}

void HostThread::serveComponent(const Wheelhouse::SinkFactory& sinkType) {
  Trace("CQG.CQGCEL.4 creation...");
  const CLSID clsid = ComponentClass();
  const Dispatch component = CreateComponent(clsid);
  const ExternalConnections connections(component);
  Trace("CQG.CQGCEL.4 created!");

  Trace("Marshal CQGCEL in stream");
  MarshaledStream stream(component);
  Trace("CQGCEL is marshaled in stream");

  const auto events =
      std::make_shared<const EventInterface>(EventInterface::Of(*LoadComponentTypeLibrary().get(), clsid));
  Trace("Internal sink subscription to events");
  std::shared_ptr<SinkInternal> internalSink;
  const Subscription internal = Subscribe(component, events, [&internalSink] {
    internalSink = std::make_shared<SinkInternal>();
    return internalSink;
  });
  Trace("Internal sink subscribed");

  // The application's sink goes with this subscription, here, once the
  // calling thread has let it go (Shutdown does that before it stops this
  // thread): whatever component objects it keeps are released in their
  // apartment.
  Trace("Sink subscription to events");
  const Subscription application = Subscribe(component, events, sinkType);
  Trace("Sink subscribed");

  internalSink->Init(*this);
  Trace("Internal sink is initialized");

  cqgCELStream = stream.HandOver();
  sink = application.sink;
  eventAllPrepared.Set();

  Trace("Starting message pumping..");
  pumpMessages();
}

// Wakes for sent messages too (QS_ALLINPUT): a thread that sends to a
// window of this apartment (the component's, COM's) waits until the pump
// retrieves, and the wait alone does not deliver sent messages.
void HostThread::pumpMessages() {
  const HANDLE handles[] = {shutdownEvent.get()};
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) return;
    if (woken != WAIT_OBJECT_0 + 1) throw std::runtime_error("unexpected win32wait return value");
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return;
      DispatchMessageW(&message);
    }
  }
}

}  // namespace cqg
