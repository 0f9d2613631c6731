// SPDX-License-Identifier: Apache-2.0
// hello_cel: a program of a Wheelhouse user's own. It runs an application
// through Start against the CQGCEL component, with a time zone of its own
// in the API configuration, and the application checks that the component
// started with it. Exit code 0 when it did.
#include <windows.h>

#include <atomic>
#include <exception>
#include <string>

#include "wheelhouse/apartment.h"
#include "wheelhouse/trace.h"
#include "wheelhouse/wheelhouse.h"

namespace {

constexpr long kTimeZone = 10;  // tzLondon

std::atomic<bool> g_asExpected{false};

class HelloSink : public cqg::CELSinkBase {
 public:
  // Calling thread, once the component has started.
  void Init(cqg::Wheelhouse& host) { host_ = &host; }
  void Start() {
    const long zone =
        host_->Component().Get(L"APIConfiguration").AsDispatch().Get(L"TimeZoneCode").AsLong();
    cqg::Trace("hello_cel: the component started with TimeZoneCode " + std::to_string(zone));
    g_asExpected = started_ && zone == kTimeZone;
  }

  // Host thread.
  void OnCELStarted() override { started_ = true; }

 private:
  cqg::Wheelhouse* host_ = nullptr;
  std::atomic<bool> started_{false};
};

}  // namespace

int main() {
  try {
    const cqg::ApartmentGuard apartment = cqg::InitializeApartment(COINIT_APARTMENTTHREADED);
    cqg::Start<HelloSink>([](const cqg::Dispatch& apiConfiguration) {
      apiConfiguration.Put(L"TimeZoneCode", cqg::Variant(kTimeZone));
    });
    return g_asExpected ? 0 : 1;
  } catch (const std::exception& failure) {
    cqg::Trace(std::string("hello_cel failed: ") + failure.what());
    return 1;
  }
}
