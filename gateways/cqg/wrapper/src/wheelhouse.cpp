#include "wheelhouse/wheelhouse.h"

#include <objbase.h>

#include <stdexcept>
#include <string>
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

Wheelhouse::Wheelhouse() : shutdownEvent(CreateShutdownEvent()) {
  // The type library must be there before anything uses the component.
  LoadComponentTypeLibrary();
}

Wheelhouse::~Wheelhouse() {
  if (!thread.joinable()) return;
  try {
    Trace("Wheelhouse destroyed without Shutdown: stopping the host thread");
    stopHostThread();
  } catch (...) {
    letHostThreadGo();
  }
}

CELSinkBase& Wheelhouse::Init(SinkFactory sinkType, ApiConfiguration customAPIConfiguration) {
  if (thread.joinable() || eventAllPrepared.IsSet()) {
    throw std::logic_error("Init: a host serves one start-up");
  }
  thread = std::thread([this, sinkType = std::move(sinkType)] { threadedFunction(sinkType); });
  Trace("Waiting for CQGCEL creation..");
  eventAllPrepared.Wait();
  if (creationFailure) std::rethrow_exception(creationFailure);
  Trace("CQGCEL is created!");
  Trace("Marshaled CQGCEL from stream");
  ComPtr<IDispatch> proxy;
  // The stream is released by this call whatever its result.
  Check(CoGetInterfaceAndReleaseStream(cqgCELStream.Detach(), IID_IDispatch, proxy.PutVoid()),
        "CoGetInterfaceAndReleaseStream");
  cqgCEL = Dispatch(std::move(proxy));
  Trace("CQGCEL is marshaled from stream!");
  apiConfigurationSet(customAPIConfiguration);
  startupCel();
  if (errorHappened) Trace("Error happened during CQGCEL start up!");
  return *sink;
}

void Wheelhouse::threadedFunction(SinkFactory sinkType) {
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
void Wheelhouse::abandonStartup() {
  if (eventCELStarted.IsSet()) return;
  Trace("cel_threadfunc ended before CQGCEL started");
  SetError();  // before the signal: a released waiter sees it
  eventCELStarted.Set();
}

void Wheelhouse::serveComponent(const SinkFactory& sinkType) {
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

  Trace("Sink subscription to events");
  const Subscription application = Subscribe(component, events, sinkType);
  sink = application.sink;
  Trace("Sink subscribed");

  internalSink->Init(eventCELStarted, *this);
  Trace("Internal sink is initialized");

  cqgCELStream = stream.HandOver();
  eventAllPrepared.Set();

  Trace("Starting message pumping..");
  pumpMessages();
}

// Wakes for sent messages too (QS_ALLINPUT): a thread that sends to a
// window of this apartment (the component's, COM's) waits until the pump
// retrieves, and the wait alone does not deliver sent messages.
void Wheelhouse::pumpMessages() {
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

void Wheelhouse::apiConfigurationSet(const ApiConfiguration& customAPIConfiguration) {
  Trace("CQGCEL default configuring...");
  const Variant tzChina = TypeLibraryConstant(*LoadComponentTypeLibrary().get(), L"tzChina");
  const std::pair<const wchar_t*, Variant> defaults[] = {
      {L"CollectionsThrowException", Variant(false)},
      {L"NewInstrumentChangeMode", Variant(true)},
      {L"ReadyStatusCheck", Variant(0)},
      {L"TimeZoneCode", tzChina.Clone()},
      {L"IncludeOrderTransactions", Variant(true)},
      {L"UseOrderSide", Variant(true)},
  };
  for (const auto& [property, value] : defaults) {
    cqgCEL.Get(L"APIConfiguration").AsDispatch().Put(property, value);
  }
  if (customAPIConfiguration) {
    Trace("CQGCEL custom configuring...");
    customAPIConfiguration(cqgCEL.Get(L"APIConfiguration").AsDispatch());
  }
}

void Wheelhouse::startupCel() {
  Trace("Startup CQGCEL..");
  cqgCEL.Call(L"Startup");
  Trace("Waiting for CQGCEL start..");
  eventCELStarted.Wait();
  Trace("CQGCEL has started.");
}

void Wheelhouse::Shutdown() {
  Trace("CQGCEL is being shut down..");
  std::exception_ptr failure;
  try {
    if (!cqgCEL) throw std::runtime_error("Shutdown: the component was never handed to the calling thread");
    cqgCEL.Call(L"Shutdown");
  } catch (...) {
    failure = std::current_exception();
  }
  stopHostThread();
  if (failure) std::rethrow_exception(failure);
  Trace("CQGCEL is shut down.");
}

void Wheelhouse::SetError() { errorHappened = true; }

void Wheelhouse::stopHostThread() {
  stopRequested = true;
  SetEvent(shutdownEvent.get());
  if (thread.joinable()) thread.join();
}

// Only from the destructor's catch block: a joinable thread must not be
// destroyed, and a destructor must not end the process. Calling thread.
void Wheelhouse::letHostThreadGo() noexcept {
  try {
    if (thread.joinable()) thread.detach();
    Trace("Wheelhouse destroyed without Shutdown: the host thread could not be joined: " + CurrentFailureText());
  } catch (...) {
    // Not even the line could be written; there is no one else to tell.
  }
}

}  // namespace cqg
