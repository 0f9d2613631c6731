// The host's own sink: it turns the component's start-up result
// (CELStarted or DataError) into the host's started signal and error flag.
// Everything runs on the host thread.
#ifndef WHEELHOUSE_SRC_SINK_INTERNAL_H_
#define WHEELHOUSE_SRC_SINK_INTERNAL_H_

#include "wheelhouse/cel_sink_base.h"
#include "wheelhouse/signal.h"

namespace cqg {

class HostThread;

class SinkInternal final : public CELSinkBase {
 public:
  // Prints "Internal sink ctor".
  SinkInternal();

  // Binds the sink to the host's started signal and to the host thread's
  // side of the host, which outlive it; until then the two handlers below
  // have nobody to tell and do nothing.
  void Init(Signal& eventCELStarted, HostThread& wheelhouse);

  void OnCELStarted() override;
  void OnDataError(const Dispatch& cqgError, const Variant& errorDescription) override;

 private:
  Signal* eventCELStarted = nullptr;
  HostThread* wheelhouse = nullptr;
};

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_SINK_INTERNAL_H_
