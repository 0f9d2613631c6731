// SPDX-License-Identifier: Apache-2.0
// The host thread's side of a Wheelhouse: the signals, the event object
// and the hand-over fields it shares with the calling thread, and its body
// ("cel_threadfunc"). The thread keeps this object alive while it runs, so
// a host destroyed on that thread (from a handler) leaves it whole.
#ifndef WHEELHOUSE_SRC_HOST_THREAD_H_
#define WHEELHOUSE_SRC_HOST_THREAD_H_

#include <objidl.h>

#include <atomic>
#include <exception>
#include <memory>

#include "wheelhouse/cel_sink_base.h"
#include "wheelhouse/com_ptr.h"
#include "wheelhouse/signal.h"
#include "wheelhouse/unique_handle.h"
#include "wheelhouse/wheelhouse.h"

namespace cqg {

class HostThread {
 public:
  // Creates shutdownEvent; throws a ComError naming CreateEvent when that
  // fails. Calling thread.
  HostThread();
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  // The host thread's body: creates the component and subscribes both
  // sinks, then pumps messages until shutdownEvent or WM_QUIT. A failure
  // before eventAllPrepared goes to creationFailure; a later one is one
  // line. Everything it made is released here, before the apartment goes.
  void threadedFunction(const Wheelhouse::SinkFactory& sinkType);

  // Records a data error. Host thread (the internal sink).
  void SetError() { errorHappened = true; }

  // Tells the host thread to stop. Any thread.
  void RequestStop();

  Signal eventCELStarted;
  Signal eventAllPrepared;
  UniqueHandle shutdownEvent;
  std::atomic<bool> errorHappened{false};
  // Written by the host thread before eventAllPrepared, taken by Init
  // after it: the marshaled component, and the application's sink (or a
  // failure of the host thread instead).
  ComPtr<IStream> cqgCELStream;
  std::shared_ptr<CELSinkBase> sink;
  std::exception_ptr creationFailure;

 private:
  void serveComponent(const Wheelhouse::SinkFactory& sinkType);
  void pumpMessages();
  void abandonStartup();

  // The host thread has been told to stop, so no start-up wait can be
  // pending when its pump ends.
  std::atomic<bool> stopRequested{false};
};

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_HOST_THREAD_H_
