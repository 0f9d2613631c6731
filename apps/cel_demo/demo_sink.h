// SPDX-License-Identifier: Apache-2.0
// The demo application's sink: prints the events it receives (host
// thread) and, as the application, asks the substitute for a few market
// data events and waits for them (calling thread).
#ifndef CEL_DEMO_DEMO_SINK_H_
#define CEL_DEMO_DEMO_SINK_H_

#include <condition_variable>
#include <mutex>

#include "component_control.h"
#include "wheelhouse/cel_sink_base.h"
#include "wheelhouse/wheelhouse.h"

namespace cel_demo {

class DemoSink : public cqg::CELSinkBase {
 public:
  // The control the application drives; set before Start, cleared after.
  static void UseControl(cqgcel::ComponentControl* control);
  // Whether the application's Start ran, and whether it saw every event.
  static bool Ran();
  static bool Succeeded();

  // Calling thread.
  void Init(cqg::Wheelhouse& host);
  void Start();

  // Host thread.
  void OnCELStarted() override;
  void OnDataError(const cqg::Dispatch& cqgError, const cqg::Variant& errorDescription) override;
  void OnInstrumentSubscribed(const cqg::Variant& symbol, const cqg::Dispatch& cqgInstrument) override;
  void OnTimedBarsResolved(const cqg::Dispatch& cqgTimedBars, const cqg::Dispatch& cqgError) override;
  void OnTimedBarsAdded(const cqg::Dispatch& cqgTimedBars) override;
  void OnSubMinuteBarsUpdated(const cqg::Dispatch& cqgSubminuteBars, const cqg::Variant& index) override;
  void OnIdle() override;

 private:
  void Received();

  cqg::Wheelhouse* host_ = nullptr;
  std::mutex mutex_;
  std::condition_variable received_;
  int events_ = 0;
};

}  // namespace cel_demo

#endif  // CEL_DEMO_DEMO_SINK_H_
