// SPDX-License-Identifier: Apache-2.0
// The component's APIConfiguration object: six properties, each write of
// which is recorded for tests. Its initial values differ from the host's
// defaults, so a test sees every write.
#ifndef CQGCEL_API_CONFIGURATION_H_
#define CQGCEL_API_CONFIGURATION_H_

#include <string>

#include "cqgcel.h"
#include "dispatch_object.h"

namespace cqgcel {

class ApiConfiguration final : public DispatchObject<ApiConfiguration, ICQGAPIConfig> {
 public:
  // On the component's thread.
  STDMETHODIMP get_CollectionsThrowException(VARIANT_BOOL* value) override;
  STDMETHODIMP put_CollectionsThrowException(VARIANT_BOOL value) override;
  STDMETHODIMP get_NewInstrumentChangeMode(VARIANT_BOOL* value) override;
  STDMETHODIMP put_NewInstrumentChangeMode(VARIANT_BOOL value) override;
  STDMETHODIMP get_ReadyStatusCheck(LONG* value) override;
  STDMETHODIMP put_ReadyStatusCheck(LONG value) override;
  STDMETHODIMP get_TimeZoneCode(LONG* value) override;
  STDMETHODIMP put_TimeZoneCode(LONG value) override;
  STDMETHODIMP get_IncludeOrderTransactions(VARIANT_BOOL* value) override;
  STDMETHODIMP put_IncludeOrderTransactions(VARIANT_BOOL value) override;
  STDMETHODIMP get_UseOrderSide(VARIANT_BOOL* value) override;
  STDMETHODIMP put_UseOrderSide(VARIANT_BOOL value) override;

 private:
  template <class T>
  static HRESULT Read(T field, T* value);
  template <class T>
  static HRESULT Write(const wchar_t* name, T value, T& field);

  VARIANT_BOOL collections_throw_exception_ = VARIANT_TRUE;
  VARIANT_BOOL new_instrument_change_mode_ = VARIANT_FALSE;
  LONG ready_status_check_ = 1;
  LONG time_zone_code_ = tzEastern;
  VARIANT_BOOL include_order_transactions_ = VARIANT_FALSE;
  VARIANT_BOOL use_order_side_ = VARIANT_FALSE;
  LiveObject counted_;
};

}  // namespace cqgcel

#endif  // CQGCEL_API_CONFIGURATION_H_
