// SPDX-License-Identifier: Apache-2.0
// COM apartment initialisation of a thread, undone by a guard.
#ifndef WHEELHOUSE_APARTMENT_H_
#define WHEELHOUSE_APARTMENT_H_

#include <objbase.h>

#include <utility>

#include "wheelhouse/com_error.h"

namespace cqg {

// Keeps the thread that created it in its apartment until Uninitialize or
// destruction, which must run on that same thread.
class [[nodiscard]] ApartmentGuard {
 public:
  ApartmentGuard(ApartmentGuard&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
  ApartmentGuard& operator=(ApartmentGuard&&) = delete;
  ApartmentGuard(const ApartmentGuard&) = delete;
  ApartmentGuard& operator=(const ApartmentGuard&) = delete;
  ~ApartmentGuard() { Uninitialize(); }

  // Leaves the apartment now; later calls do nothing.
  void Uninitialize() {
    if (std::exchange(owned_, false)) CoUninitialize();
  }

 private:
  friend ApartmentGuard InitializeApartment(DWORD model);
  ApartmentGuard() : owned_(true) {}
  bool owned_;
};

// Enters the calling thread into a single-threaded (COINIT_APARTMENTTHREADED)
// or the multithreaded (COINIT_MULTITHREADED) apartment. Throws a ComError
// naming CoInitializeEx when that fails, e.g. when the thread is already
// in the other model.
inline ApartmentGuard InitializeApartment(DWORD model) {
  Check(CoInitializeEx(nullptr, model), "CoInitializeEx");
  return ApartmentGuard();
}

}  // namespace cqg

#endif  // WHEELHOUSE_APARTMENT_H_
