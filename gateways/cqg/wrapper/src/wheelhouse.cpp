// SPDX-License-Identifier: Apache-2.0
#include "wheelhouse/wheelhouse.h"

#include <objbase.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "failure_text.h"
#include "host_thread.h"
#include "type_library.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/trace.h"

namespace cqg {

Wheelhouse::Wheelhouse() : hostThread(std::make_shared<HostThread>()) {
  // The type library must be there before anything uses the component.
  LoadComponentTypeLibrary();
}

Wheelhouse::~Wheelhouse() {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    leaveToHostThread();
    return;
  }
  try {
    Trace("Wheelhouse destroyed without Shutdown: stopping the host thread");
    stopHostThread();
  } catch (...) {
    letHostThreadGo();
  }
}

CELSinkBase& Wheelhouse::Init(SinkFactory sinkType, ApiConfiguration customAPIConfiguration) {
  if (thread.joinable() || hostThread->eventAllPrepared.IsSet()) {
    throw std::logic_error("Init: a host serves one start-up");
  }
  // The thread holds what it uses itself, not through this host.
  thread = std::thread([host = hostThread, sinkType = std::move(sinkType)] { host->threadedFunction(sinkType); });
  Trace("Waiting for CQGCEL creation..");
  hostThread->eventAllPrepared.Wait();
  if (hostThread->creationFailure) std::rethrow_exception(hostThread->creationFailure);
  sink = std::move(hostThread->sink);
  Trace("CQGCEL is created!");
  Trace("Marshaled CQGCEL from stream");
  ComPtr<IDispatch> proxy;
  // The stream is released by this call whatever its result.
  Check(CoGetInterfaceAndReleaseStream(hostThread->cqgCELStream.Detach(), IID_IDispatch, proxy.PutVoid()),
        "CoGetInterfaceAndReleaseStream");
  cqgCEL = Dispatch(std::move(proxy));
  Trace("CQGCEL is marshaled from stream!");
  apiConfigurationSet(customAPIConfiguration);
  startupCel();
  if (ErrorHappened()) Trace("Error happened during CQGCEL start up!");
  return *sink;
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
  hostThread->eventCELStarted.Wait();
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

void Wheelhouse::SetError() { hostThread->SetError(); }

bool Wheelhouse::ErrorHappened() const { return hostThread->errorHappened.load(); }

// The application is done with its sink: let it go first, so that its
// last reference, the host thread's subscription, releases it there.
void Wheelhouse::stopHostThread() {
  sink.reset();
  hostThread->RequestStop();
  if (thread.joinable()) thread.join();
}

// Destroyed on the host thread itself (a handler destroyed its host),
// which cannot be joined: it is told to stop and left to end on its own,
// with what it uses held by itself. cqgCEL is the calling thread's proxy
// and must not be released on this thread; it is left to that thread's
// apartment (the component's disconnection, when the host thread ends,
// frees what it refers to). Host thread.
void Wheelhouse::leaveToHostThread() noexcept {
  static_cast<void>(cqgCEL.Detach());
  hostThread->RequestStop();
  thread.detach();
  try {
    Trace("Wheelhouse destroyed on its host thread: the host thread stops once the handler returns");
  } catch (...) {
    // Not even the line could be written; there is no one else to tell.
  }
}

// Only from the destructor's catch block: a joinable thread must not be
// destroyed, and a destructor must not end the process. The thread keeps
// what it uses. Calling thread.
void Wheelhouse::letHostThreadGo() noexcept {
  try {
    if (thread.joinable()) thread.detach();
    Trace("Wheelhouse destroyed without Shutdown: the host thread could not be joined: " + CurrentFailureText());
  } catch (...) {
    // Not even the line could be written; there is no one else to tell.
  }
}

}  // namespace cqg
