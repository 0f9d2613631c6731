// SPDX-License-Identifier: Apache-2.0
// Move-only owner of an automation string (BSTR).
#ifndef WHEELHOUSE_BSTR_H_
#define WHEELHOUSE_BSTR_H_

#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>

namespace cqg {

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::wstring_view text)
      : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  // Takes over a string the caller owns.
  static Bstr Attach(BSTR owned) {
    Bstr bstr;
    bstr.bstr_ = owned;
    return bstr;
  }

  Bstr(Bstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) {
      SysFreeString(bstr_);
      bstr_ = std::exchange(other.bstr_, nullptr);
    }
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(bstr_); }

  BSTR get() const { return bstr_; }
  BSTR Detach() { return std::exchange(bstr_, nullptr); }
  // The text; a null BSTR is the empty text.
  std::wstring Text() const { return bstr_ == nullptr ? std::wstring() : std::wstring(bstr_, SysStringLen(bstr_)); }

 private:
  BSTR bstr_ = nullptr;
};

}  // namespace cqg

#endif  // WHEELHOUSE_BSTR_H_
