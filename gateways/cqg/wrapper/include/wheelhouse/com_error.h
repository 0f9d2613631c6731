// SPDX-License-Identifier: Apache-2.0
// The one error path of every failed COM or Win32 call: the step that
// failed and the HRESULT it failed with.
#ifndef WHEELHOUSE_COM_ERROR_H_
#define WHEELHOUSE_COM_ERROR_H_

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cqg {

class ComError : public std::runtime_error {
 public:
  // what() reads "<step> failed: HRESULT 0x<code>", followed by ": <detail>"
  // when the failing party described the failure.
  ComError(std::string_view step, HRESULT code, std::string_view detail = {})
      : std::runtime_error(Describe(step, code, detail)), step_(step), code_(code) {}

  const std::string& step() const noexcept { return step_; }
  HRESULT code() const noexcept { return code_; }

 private:
  static std::string Describe(std::string_view step, HRESULT code, std::string_view detail) {
    char hex[11];
    std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(code));
    std::string text = std::string(step) + " failed: HRESULT " + hex;
    if (!detail.empty()) text += ": " + std::string(detail);
    return text;
  }

  std::string step_;
  HRESULT code_;
};

// Throws a ComError for `step` when `hr` is a failure. Any thread.
inline void Check(HRESULT hr, std::string_view step) {
  if (FAILED(hr)) throw ComError(step, hr);
}

// Throws a ComError for `step` with the thread's last Win32 error when
// `succeeded` is false. Any thread.
inline void CheckWin32(bool succeeded, std::string_view step) {
  if (!succeeded) throw ComError(step, HRESULT_FROM_WIN32(GetLastError()));
}

}  // namespace cqg

#endif  // WHEELHOUSE_COM_ERROR_H_
