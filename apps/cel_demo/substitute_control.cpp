/*
 * Drives the component's test control over COM, turning C++ strings and vectors into the BSTR,
 * VARIANT and SAFEARRAY values its calls take. The constructor creates the control in process and
 * resets it, so the other methods can rely on control_ being set.
 */
#include "substitute_control.h"

#include <oleauto.h>

// The substitute's GUIDs are defined in this file.
#include <initguid.h>
#include "cqgcel.h"
#include "wheelhouse/bstr.h"
#include "wheelhouse/com_error.h"

namespace cel_demo {

SubstituteControl::SubstituteControl() {
  cqg::Check(CoCreateInstance(CLSID_CQGCELTestControl, nullptr, CLSCTX_INPROC_SERVER, IID_ICQGCELTestControl,
                              control_.PutVoid()),
             "CoCreateInstance(CQGCELTestControl)");
  cqg::Check(control_->Reset(), "Reset");
}

SubstituteControl::~SubstituteControl() = default;

void SubstituteControl::AnswerStartupWithDataError(long code, const std::wstring& description) {
  const cqg::Bstr text(description);
  cqg::Check(control_->AnswerStartupWithDataError(VARIANT_TRUE, code, text.get()), "AnswerStartupWithDataError");
}

void SubstituteControl::Fire(const std::wstring& event, const std::vector<std::wstring>& arguments) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(arguments.size()));
  for (LONG n = 0; n < static_cast<LONG>(arguments.size()); ++n) {
    const cqg::Variant argument = arguments[n].empty() ? cqg::Variant() : cqg::Variant(arguments[n]);
    // SafeArrayPutElement stores a copy of the VARIANT, so `argument` may go at the end of each
    // turn.
    SafeArrayPutElement(array, &n, const_cast<VARIANT*>(&argument.get()));
  }
  const cqg::Variant name(event);
  const HRESULT hr = control_->FireEvent(name.get(), array, 1);
  // Destroyed before hr is checked, so that a failed FireEvent does not leave the array allocated.
  SafeArrayDestroy(array);
  cqg::Check(hr, "FireEvent");
}

}  // namespace cel_demo
