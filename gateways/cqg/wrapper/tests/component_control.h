// SPDX-License-Identifier: Apache-2.0
// The client side of the substitute's test-only control, for Wheelhouse's
// tests, its benchmark and the demo: what a real component's far end (a
// data feed, an exchange) would make it do by itself.
#ifndef WHEELHOUSE_TESTS_COMPONENT_CONTROL_H_
#define WHEELHOUSE_TESTS_COMPONENT_CONTROL_H_

#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "wheelhouse/com_ptr.h"
#include "wheelhouse/variant.h"

struct ICQGCELTestControl;  // cqgcel.h

namespace cqgcel {

// Lives in the creating thread's apartment and is used there. Every
// failure throws a cqg::ComError, with the control's description of it.
class ComponentControl {
 public:
  ComponentControl();  // creates the control and resets the substitute
  // Creates a control and leaves the substitute's settings as they are: a
  // second thread's way in while a test runs.
  struct KeepSettings {};
  explicit ComponentControl(KeepSettings);
  ~ComponentControl();
  ComponentControl(const ComponentControl&) = delete;
  ComponentControl& operator=(const ComponentControl&) = delete;

  // Startup is answered with DataError instead of CELStarted.
  void AnswerStartupWithDataError(bool withErrorObject, long code, const std::wstring& description);
  // Startup is answered with neither CELStarted nor DataError.
  void LeaveStartupUnanswered();
  // Whether a Startup has succeeded since the reset, waiting up to `bound`.
  bool WaitForStartup(std::chrono::milliseconds bound);
  // The next call of `method` ("Startup" or "Shutdown") fails with `failure`.
  void FailMethod(const std::wstring& method, HRESULT failure);
  // Fires `event` (a name, or a dispatch identifier) `count` times with
  // `arguments` in declared order; asynchronous, on the component's thread.
  // An object parameter receives an object whose Value is its argument,
  // or an empty object for an empty argument.
  void Fire(const cqg::Variant& event, const std::vector<cqg::Variant>& arguments, long count = 1);
  // Fire, at the live component numbered `component` instead of the one
  // created last.
  void FireAt(long component, const cqg::Variant& event, const std::vector<cqg::Variant>& arguments,
              long count = 1);
  // The creation number of the component created last, while it lives;
  // 0 once it is gone. The process numbers its components from 1.
  long LatestComponent();
  // The configuration writes since the reset, "Name=value" each.
  std::vector<std::string> Writes();
  // The component's objects alive in this process.
  long LiveObjects();
  // Sinks still advised when their component went, since the reset.
  long AbandonedConnections();
  // The component's objects that went on a thread other than their
  // maker's (from the wrong apartment), since the reset.
  long ForeignReleases();

 private:
  // Throws a cqg::ComError for `step` when `hr` is a failure, with the
  // control's description of it.
  void Checked(HRESULT hr, std::string_view step) const;

  cqg::ComPtr<ICQGCELTestControl> control_;
};

}  // namespace cqgcel

#endif  // WHEELHOUSE_TESTS_COMPONENT_CONTROL_H_
