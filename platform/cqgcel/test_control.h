// SPDX-License-Identifier: Apache-2.0
// The test-only control object (CLSID_CQGCELTestControl). Created in the
// caller's apartment ("Both"); it changes process-wide settings and posts
// events to the component created last or to a live one by its creation
// number, so it may be called from any thread.
#ifndef CQGCEL_TEST_CONTROL_H_
#define CQGCEL_TEST_CONTROL_H_

#include "cqgcel.h"
#include "dispatch_object.h"
#include "script.h"

namespace cqgcel {

class TestControl final : public DispatchObject<TestControl, ICQGCELTestControl, ISupportErrorInfo> {
 public:
  TestControl();

  // Its failures come with a description in the thread's error information.
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

  STDMETHODIMP AnswerStartupWithDataError(VARIANT_BOOL with_error_object, LONG code,
                                          BSTR description) override;
  STDMETHODIMP FailMethod(BSTR method, LONG failure) override;
  STDMETHODIMP FireEvent(VARIANT event, SAFEARRAY* arguments, LONG count) override;
  STDMETHODIMP get_Writes(BSTR* lines) override;
  STDMETHODIMP get_LiveObjects(LONG* count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP get_AbandonedConnections(LONG* count) override;
  STDMETHODIMP LeaveStartupUnanswered() override;
  STDMETHODIMP WaitForStartup(LONG milliseconds, VARIANT_BOOL* called) override;
  STDMETHODIMP get_LatestComponent(LONG* number) override;
  STDMETHODIMP FireEventAt(LONG component, VARIANT event, SAFEARRAY* arguments, LONG count) override;
  STDMETHODIMP get_ForeignReleases(LONG* count) override;

 private:
  HRESULT ResolveEvent(const VARIANT& event, DISPID* id);
  // The firing of `event` with `arguments`, or the failure of either.
  HRESULT MakeFiring(const VARIANT& event, SAFEARRAY* arguments, Firing* firing);

  ComPtr<ITypeInfo> events_;
};

}  // namespace cqgcel

#endif  // CQGCEL_TEST_CONTROL_H_
