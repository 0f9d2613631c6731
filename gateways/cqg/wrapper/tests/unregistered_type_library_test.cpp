// SPDX-License-Identifier: Apache-2.0
// Runs where not even the component's type library is registered: the
// host cannot be made, before any thread starts.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "wheelhouse/apartment.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/wheelhouse.h"

namespace cqg::testing {
namespace {

TEST(UnregisteredTypeLibraryTest, NoHostAndNoStart) {
  const ApartmentGuard apartment = InitializeApartment(COINIT_APARTMENTTHREADED);
  CapturedLines captured;
  try {
    Wheelhouse host;
    FAIL() << "a host without the type library";
  } catch (const ComError& error) {
    EXPECT_EQ(error.code(), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(std::string(error.what()),
              "LoadRegTypeLib({51F35562-AEB4-4AB3-99E8-AC9666344B64} 4.0) failed: HRESULT 0x8002801D");
  }
  EXPECT_THROW(Start<ProbeApplication>(), ComError);
  EXPECT_TRUE(captured.Stop().empty());
}

}  // namespace
}  // namespace cqg::testing
