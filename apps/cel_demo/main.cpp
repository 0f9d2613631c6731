// SPDX-License-Identifier: Apache-2.0
// cel_demo: runs an application through Wheelhouse's Start against the
// CQGCEL component (here our substitute, which the demo also tells what to
// fire) and prints what its sink receives.
//
//   cel_demo [--data-error]
//   cel_demo --version
//
// With --data-error the component answers Startup with a data error, so
// the application never runs. Exit code 0 when the run went as expected.
#include <windows.h>

#include <cstring>
#include <exception>
#include <string>

#include "demo_sink.h"
#include "component_control.h"
#include "project_version.h"
#include "wheelhouse/apartment.h"
#include "wheelhouse/trace.h"
#include "wheelhouse/wheelhouse.h"

int main(int argc, char** argv) {
  if (project_version::print_if_asked(argc, argv, "cel_demo")) return 0;
  const bool dataError = argc > 1 && std::strcmp(argv[1], "--data-error") == 0;
  try {
    // Start expects the calling thread in an apartment of its own choice.
    const cqg::ApartmentGuard apartment = cqg::InitializeApartment(COINIT_APARTMENTTHREADED);
    cqgcel::ComponentControl control;
    if (dataError) control.AnswerStartupWithDataError(true, 5, L"x");
    cel_demo::DemoSink::UseControl(&control);

    cqg::Start<cel_demo::DemoSink>([](const cqg::Dispatch& apiConfiguration) {
      cqg::Trace("Demo: TimeZoneCode after the defaults: " +
                 std::to_string(apiConfiguration.Get(L"TimeZoneCode").AsLong()));
    });

    cel_demo::DemoSink::UseControl(nullptr);
    const bool asExpected = dataError ? !cel_demo::DemoSink::Ran() : cel_demo::DemoSink::Succeeded();
    cqg::Trace(asExpected ? "Demo: done" : "Demo: the run did not go as expected");
    return asExpected ? 0 : 1;
  } catch (const std::exception& failure) {
    cqg::Trace(std::string("Demo failed: ") + failure.what());
    return 1;
  }
}
