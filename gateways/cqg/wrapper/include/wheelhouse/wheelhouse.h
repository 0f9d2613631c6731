// SPDX-License-Identifier: Apache-2.0
// Wheelhouse: runs an application against the CQGCEL component, which
// lives on a dedicated single-threaded apartment thread ("cel_threadfunc",
// the host thread) while the application's thread (the calling thread)
// reaches it through a marshaled proxy.
//
// The calling thread must be initialised for COM before Start or Init, in
// either apartment model (see InitializeApartment); the host never
// initialises or uninitialises it, and the host must be destroyed before
// the calling thread leaves its apartment. In a single-threaded apartment
// the calling thread does not pump messages while it waits for the host,
// so nothing else in that apartment may expect calls meanwhile.
#ifndef WHEELHOUSE_WHEELHOUSE_H_
#define WHEELHOUSE_WHEELHOUSE_H_

#include <windows.h>

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "wheelhouse/cel_sink_base.h"
#include "wheelhouse/dispatch.h"
#include "wheelhouse/export.h"

namespace cqg {

class HostThread;

class WHEELHOUSE_API Wheelhouse {
 public:
  // None (empty) or a callable that receives the component's
  // APIConfiguration object after the six defaults are written. Runs on
  // the calling thread.
  using ApiConfiguration = std::function<void(const Dispatch& apiConfiguration)>;
  // Makes the application's sink; the host calls it on the host thread
  // while subscribing the sink.
  using SinkFactory = std::function<std::shared_ptr<CELSinkBase>()>;

  template <class SinkType>
  static SinkFactory SinkFactoryOf() {
    static_assert(std::is_base_of_v<CELSinkBase, SinkType>, "a sink derives from CELSinkBase");
    return [] { return std::shared_ptr<CELSinkBase>(std::make_shared<SinkType>()); };
  }

  // Loads the component's type library; throws a ComError when it is not
  // registered. The host thread is not started yet. Calling thread.
  Wheelhouse();
  // Stops and joins a host thread that Shutdown did not; reports, never
  // throws. A host thread that cannot be joined is detached and reported
  // in one line. Calling thread, before it leaves its apartment.
  //
  // Destroying a host on its own host thread (from a handler) is harmless
  // to that thread: it is told to stop, reported in one line, and ends as
  // after Shutdown once the handler returns, holding what it still uses
  // itself; the component's Shutdown is not called. The calling thread's
  // proxy is left to its apartment, not released there. The calling
  // thread must be done with the host by then.
  ~Wheelhouse();
  Wheelhouse(const Wheelhouse&) = delete;
  Wheelhouse& operator=(const Wheelhouse&) = delete;

  // Starts the host thread, waits until it has created the component and
  // subscribed both sinks, takes the proxy, configures and starts the
  // component and waits for CELStarted or DataError; a host thread that
  // ends unasked before either came counts as a data error. Returns the
  // application's sink in every case; it is valid until Shutdown, which
  // lets the host thread destroy it (see the sink rule in
  // cel_sink_base.h). Throws what fails on either thread up to the
  // component's start (for the host thread: a ComError naming the step
  // and the HRESULT). Once per host. Calling thread.
  template <class SinkType>
  SinkType& Init(ApiConfiguration customAPIConfiguration = {}) {
    return static_cast<SinkType&>(Init(SinkFactoryOf<SinkType>(), std::move(customAPIConfiguration)));
  }
  CELSinkBase& Init(SinkFactory sinkType, ApiConfiguration customAPIConfiguration);

  // Calls the component's Shutdown, then lets go of the application's sink
  // (the host thread destroys it) and stops and joins the host thread,
  // even when that call failed or the proxy was never obtained; then
  // throws that failure, or prints the last line. Calling thread.
  void Shutdown();

  // Records a data error. Host thread (the internal sink).
  void SetError();

  // Whether a data error was reported. Any thread.
  bool ErrorHappened() const;

  // The calling thread's proxy to the component; empty before Init has
  // taken it. Calling thread.
  const Dispatch& Component() const { return cqgCEL; }

 private:
  void apiConfigurationSet(const ApiConfiguration& customAPIConfiguration);
  void startupCel();
  void stopHostThread();
  void leaveToHostThread() noexcept;
  void letHostThreadGo() noexcept;

  // The signals, the event object and what the two threads hand over;
  // the host thread keeps it while it runs.
  std::shared_ptr<HostThread> hostThread;
  std::thread thread;
  // The application's sink, from Init until Shutdown lets it go; the host
  // thread's subscription holds it too.
  std::shared_ptr<CELSinkBase> sink;
  Dispatch cqgCEL;
};

// Runs `run` (the application's Init and Start) against the component;
// the typed Start below is the way in.
using ApplicationRun = std::function<void(Wheelhouse& host, CELSinkBase& sink)>;
WHEELHOUSE_API void StartApplication(const Wheelhouse::SinkFactory& sinkType, const ApplicationRun& run,
                                     Wheelhouse::ApiConfiguration customConfiguration);

// Runs the application whose sink class is SampleClassType: the host is
// initialised, then, unless a data error was reported during start-up,
// the sink's Init(Wheelhouse&) and Start() run on this thread; whatever
// happens the host is shut down. An error (std::exception) up to then is
// printed as "Exception: <text>" and goes no further; a failure of the
// shutdown itself propagates, as does anything thrown that is not a
// std::exception (after the shutdown). Calling thread, initialised for COM.
template <class SampleClassType>
void Start(Wheelhouse::ApiConfiguration customConfiguration = {}) {
  StartApplication(
      Wheelhouse::SinkFactoryOf<SampleClassType>(),
      [](Wheelhouse& host, CELSinkBase& sink) {
        auto& application = static_cast<SampleClassType&>(sink);
        application.Init(host);
        application.Start();
      },
      std::move(customConfiguration));
}

}  // namespace cqg

#endif  // WHEELHOUSE_WHEELHOUSE_H_
