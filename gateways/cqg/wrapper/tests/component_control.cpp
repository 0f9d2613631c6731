// SPDX-License-Identifier: Apache-2.0
#include "component_control.h"

#include <oleauto.h>

#include <sstream>

// The substitute's GUIDs are defined in this file.
#include <initguid.h>
#include "cqgcel.h"
#include "wheelhouse/bstr.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/text.h"

namespace cqgcel {
namespace {

using cqg::Bstr;
using cqg::Check;
using cqg::ComPtr;
using cqg::Narrow;
using cqg::Variant;

// A SAFEARRAY of VARIANTs, destroyed with its owner.
class ArgumentArray {
 public:
  // The array gets its own copies of the arguments. An empty vector makes an array of length 0,
  // not a null pointer, so an event without parameters is passed like the others.
  explicit ArgumentArray(const std::vector<Variant>& arguments)
      : array_(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(arguments.size()))) {
    for (LONG n = 0; n < static_cast<LONG>(arguments.size()); ++n) {
      // SafeArrayPutElement copies the VARIANT and takes its source as a plain void*, which is why
      // the const is cast away; the caller's argument is not changed.
      Check(SafeArrayPutElement(array_, &n, const_cast<VARIANT*>(&arguments[n].get())), "SafeArrayPutElement");
    }
  }
  // Destroying the array also clears the copied elements, releasing the strings and objects they
  // hold, so the array has to outlive the call it is passed to.
  ~ArgumentArray() { SafeArrayDestroy(array_); }
  ArgumentArray(const ArgumentArray&) = delete;
  ArgumentArray& operator=(const ArgumentArray&) = delete;
  SAFEARRAY* get() const { return array_; }

 private:
  SAFEARRAY* array_;
};

}  // namespace

void ComponentControl::Checked(HRESULT hr, std::string_view step) const {
  if (SUCCEEDED(hr)) return;
  ComPtr<ISupportErrorInfo> supports;
  ComPtr<IErrorInfo> info;
  BSTR text = nullptr;
  std::string description;
  // The two comparisons with S_OK matter: S_FALSE, which SUCCEEDED would accept, means here that
  // the interface gives no error information or that the thread has none waiting. GetErrorInfo
  // comes late because it takes the error object away from the thread.
  if (SUCCEEDED(control_->QueryInterface(IID_ISupportErrorInfo, supports.PutVoid())) &&
      supports->InterfaceSupportsErrorInfo(IID_ICQGCELTestControl) == S_OK && GetErrorInfo(0, info.Put()) == S_OK &&
      SUCCEEDED(info->GetDescription(&text))) {
    description = Narrow(Bstr::Attach(text).Text());
  }
  // Without error information the description stays empty, and the step and the HRESULT are still
  // reported.
  throw cqg::ComError(step, hr, description);
}

// By the time Reset runs the delegated constructor has finished, so a failing Reset still runs the
// destructor and releases the control.
ComponentControl::ComponentControl() : ComponentControl(KeepSettings{}) { Checked(control_->Reset(), "Reset"); }

ComponentControl::ComponentControl(KeepSettings) {
  // Plain Check, because Checked asks control_ for the error's description and there is no control
  // yet.
  Check(CoCreateInstance(CLSID_CQGCELTestControl, nullptr, CLSCTX_INPROC_SERVER, IID_ICQGCELTestControl,
                         control_.PutVoid()),
        "CoCreateInstance(CQGCELTestControl)");
}

// Defined here, where cqgcel.h has completed ICQGCELTestControl; the header only declares it.
ComponentControl::~ComponentControl() = default;

void ComponentControl::AnswerStartupWithDataError(bool withErrorObject, long code,
                                                  const std::wstring& description) {
  const Bstr text(description);
  Checked(control_->AnswerStartupWithDataError(withErrorObject ? VARIANT_TRUE : VARIANT_FALSE, code, text.get()),
        "AnswerStartupWithDataError");
}

void ComponentControl::LeaveStartupUnanswered() {
  Checked(control_->LeaveStartupUnanswered(), "LeaveStartupUnanswered");
}

bool ComponentControl::WaitForStartup(std::chrono::milliseconds bound) {
  // Running out of time is an answer, not a failure: the call succeeds and this stays false.
  VARIANT_BOOL called = VARIANT_FALSE;
  Checked(control_->WaitForStartup(static_cast<LONG>(bound.count()), &called), "WaitForStartup");
  return called != VARIANT_FALSE;
}

void ComponentControl::FailMethod(const std::wstring& method, HRESULT failure) {
  const Bstr name(method);
  Checked(control_->FailMethod(name.get(), failure), "FailMethod");
}

void ComponentControl::Fire(const Variant& event, const std::vector<Variant>& arguments, long count) {
  const ArgumentArray array(arguments);
  Checked(control_->FireEvent(event.get(), array.get(), count), "FireEvent");
}

void ComponentControl::FireAt(long component, const Variant& event, const std::vector<Variant>& arguments,
                              long count) {
  const ArgumentArray array(arguments);
  Checked(control_->FireEventAt(component, event.get(), array.get(), count), "FireEventAt");
}

long ComponentControl::LatestComponent() {
  LONG number = -1;
  Checked(control_->get_LatestComponent(&number), "LatestComponent");
  return number;
}

std::vector<std::string> ComponentControl::Writes() {
  BSTR raw = nullptr;
  Checked(control_->get_Writes(&raw), "Writes");
  std::istringstream lines(Narrow(Bstr::Attach(raw).Text()));
  std::vector<std::string> writes;
  // Splits at line ends, so "A=1\nB=2\n" gives two entries, without an empty third, and an empty
  // text gives none.
  for (std::string line; std::getline(lines, line);) writes.push_back(line);
  return writes;
}

long ComponentControl::LiveObjects() {
  LONG count = -1;
  Checked(control_->get_LiveObjects(&count), "LiveObjects");
  return count;
}

long ComponentControl::ForeignReleases() {
  LONG count = -1;
  Checked(control_->get_ForeignReleases(&count), "ForeignReleases");
  return count;
}

long ComponentControl::AbandonedConnections() {
  LONG count = -1;
  Checked(control_->get_AbandonedConnections(&count), "AbandonedConnections");
  return count;
}

}  // namespace cqgcel
