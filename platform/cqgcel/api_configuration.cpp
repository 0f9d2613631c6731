// SPDX-License-Identifier: Apache-2.0
#include "api_configuration.h"

#include <type_traits>

#include "script.h"

namespace cqgcel {
namespace {

// Answers the six property accessors through two shared helpers: Read checks the caller's pointer
// and copies a field out, and Write stores the new value and then records a "Name=value" line with
// the process-wide Script. The Text overloads give the value's half of that line, chosen by the
// property's type. No value is checked for range, and every setter returns S_OK.
std::wstring Text(VARIANT_BOOL value) { return value == VARIANT_FALSE ? L"false" : L"true"; }
std::wstring Text(LONG value) { return std::to_wstring(value); }

}  // namespace

template <class T>
HRESULT ApiConfiguration::Read(T field, T* value) {
  if (value == nullptr) return E_POINTER;
  *value = field;
  return S_OK;
}

// Records a write even when the value equals the one already held, so the script's lines show
// writes rather than changes. put_TimeZoneCode(5) leaves 5 in time_zone_code_ and adds
// "TimeZoneCode=5"; a VARIANT_BOOL of 1 is kept as 1 but recorded as "true", since Text compares
// with VARIANT_FALSE alone.
template <class T>
HRESULT ApiConfiguration::Write(const wchar_t* name, T value, T& field) {
  field = value;
  Script::Instance().RecordWrite(std::wstring(name) + L"=" + Text(value));
  return S_OK;
}

STDMETHODIMP ApiConfiguration::get_CollectionsThrowException(VARIANT_BOOL* value) {
  return Read(collections_throw_exception_, value);
}
STDMETHODIMP ApiConfiguration::put_CollectionsThrowException(VARIANT_BOOL value) {
  return Write(L"CollectionsThrowException", value, collections_throw_exception_);
}
STDMETHODIMP ApiConfiguration::get_NewInstrumentChangeMode(VARIANT_BOOL* value) {
  return Read(new_instrument_change_mode_, value);
}
STDMETHODIMP ApiConfiguration::put_NewInstrumentChangeMode(VARIANT_BOOL value) {
  return Write(L"NewInstrumentChangeMode", value, new_instrument_change_mode_);
}
STDMETHODIMP ApiConfiguration::get_ReadyStatusCheck(LONG* value) {
  return Read(ready_status_check_, value);
}
STDMETHODIMP ApiConfiguration::put_ReadyStatusCheck(LONG value) {
  return Write(L"ReadyStatusCheck", value, ready_status_check_);
}
STDMETHODIMP ApiConfiguration::get_TimeZoneCode(LONG* value) {
  return Read(time_zone_code_, value);
}
STDMETHODIMP ApiConfiguration::put_TimeZoneCode(LONG value) {
  return Write(L"TimeZoneCode", value, time_zone_code_);
}
STDMETHODIMP ApiConfiguration::get_IncludeOrderTransactions(VARIANT_BOOL* value) {
  return Read(include_order_transactions_, value);
}
STDMETHODIMP ApiConfiguration::put_IncludeOrderTransactions(VARIANT_BOOL value) {
  return Write(L"IncludeOrderTransactions", value, include_order_transactions_);
}
STDMETHODIMP ApiConfiguration::get_UseOrderSide(VARIANT_BOOL* value) {
  return Read(use_order_side_, value);
}
STDMETHODIMP ApiConfiguration::put_UseOrderSide(VARIANT_BOOL value) {
  return Write(L"UseOrderSide", value, use_order_side_);
}

}  // namespace cqgcel
