// SPDX-License-Identifier: Apache-2.0
// The host's own sink: it turns the component's start-up result
// (CELStarted or DataError) into the host's started signal and error flag.
// Everything runs on the host thread.
#ifndef WHEELHOUSE_SRC_SINK_INTERNAL_H_
#define WHEELHOUSE_SRC_SINK_INTERNAL_H_

#include "wheelhouse/cel_sink_base.h"

namespace cqg {

class HostThread;

class SinkInternal final : public CELSinkBase {
 public:
  // Prints "Internal sink ctor".
  SinkInternal();

  // Binds the sink to the host thread's side of the host (its started
  // signal and error flag), which outlives it; until then the two handlers
  // below have nobody to tell and do nothing.
  void Init(HostThread& wheelhouse);

  void OnCELStarted() override;
  void OnDataError(const Dispatch& cqgError, const Variant& errorDescription) override;

 private:
  HostThread* wheelhouse = nullptr;
};

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_SINK_INTERNAL_H_
