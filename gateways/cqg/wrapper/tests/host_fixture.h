// SPDX-License-Identifier: Apache-2.0
// A calling thread in the apartment model of the test's parameter, with
// the substitute reset and the probe cleared.
#ifndef WHEELHOUSE_TESTS_HOST_FIXTURE_H_
#define WHEELHOUSE_TESTS_HOST_FIXTURE_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support.h"
#include "wheelhouse/apartment.h"

namespace cqg::testing {

// Gives each parameterised test its own apartment, component control and cleared probe, built
// before the body and undone after it; the macro below runs a suite once per apartment model.
class HostTest : public ::testing::TestWithParam<DWORD> {
 protected:
  void SetUp() override {
    apartment_.emplace(InitializeApartment(GetParam()));
    control_.emplace();
    Probe::Instance().Reset();
  }
  // Undoes SetUp in reverse, so the control goes while this thread is still in its apartment.
  void TearDown() override {
    Probe::Instance().Reset();
    control_.reset();
    apartment_.reset();
  }

  ComponentControl& control() { return *control_; }

 private:
  // Optional because GetParam() is read only in SetUp; declared before control_ so that member
  // destruction keeps the same order.
  std::optional<ApartmentGuard> apartment_;
  std::optional<ComponentControl> control_;
};

// Names must differ within a suite, so a third model would need its own branch here.
inline std::string ApartmentName(const ::testing::TestParamInfo<DWORD>& info) {
  return info.param == COINIT_MULTITHREADED ? "MultiThreaded" : "SingleThreaded";
}

// Yields names such as CallingThread/StartTest.X/MultiThreaded.
#define WHEELHOUSE_IN_BOTH_APARTMENTS(Suite)                                                         \
  INSTANTIATE_TEST_SUITE_P(CallingThread, Suite,                                                    \
                           ::testing::Values(static_cast<DWORD>(COINIT_APARTMENTTHREADED),          \
                                             static_cast<DWORD>(COINIT_MULTITHREADED)),             \
                           ::cqg::testing::ApartmentName)

}  // namespace cqg::testing

#endif  // WHEELHOUSE_TESTS_HOST_FIXTURE_H_
