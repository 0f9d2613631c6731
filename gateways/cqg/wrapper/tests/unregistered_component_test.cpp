// SPDX-License-Identifier: Apache-2.0
// Runs where the component's type library is registered but the component
// is not: the host thread's failure reaches the caller and nothing hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"
#include "support.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/wheelhouse.h"

namespace cqg::testing {
namespace {

using ::testing::ElementsAre;

// Checks how a component creation that fails on the host thread surfaces on the calling thread.
// Through Init the test catches the ComError itself, then splits the captured lines by thread to
// see how far each got. Through Start the creation failure is only printed, and the exception that
// comes out is the one from the shutdown that follows. The code in this text, 0x800401F3, is
// CO_E_CLASSSTRING.
constexpr char kCreationFailure[] = "CLSIDFromProgID(CQG.CQGCEL.4) failed: HRESULT 0x800401F3";

class UnregisteredTest : public ::testing::TestWithParam<DWORD> {};

TEST_P(UnregisteredTest, InitFailsNamingTheStepAndTheCode) {
  const ApartmentGuard apartment = InitializeApartment(GetParam());
  Wheelhouse host;
  CapturedLines captured;
  try {
    host.Init<ProbeApplication>();
    FAIL() << "Init succeeded";
  } catch (const ComError& error) {
    EXPECT_EQ(error.step(), "CLSIDFromProgID(CQG.CQGCEL.4)");
    EXPECT_EQ(error.code(), CO_E_CLASSSTRING);
  }
  // Called before the capture stops, so that its first line is captured; the throw comes before
  // "CQGCEL is shut down." is printed.
  EXPECT_THROW(host.Shutdown(), std::runtime_error);
  const std::vector<Line> lines = captured.Stop();
  EXPECT_THAT(MessagesOf(lines, GetCurrentThreadId()),
              ElementsAre("Waiting for CQGCEL creation..", "CQGCEL is being shut down.."));
  // ElementsAre matches the whole list, so any later line from the host thread would fail here.
  EXPECT_THAT(MessagesOf(lines, ThreadOf(lines, "COM framework is initializing...")),
              ElementsAre("COM framework is initializing...", "COM framework is initialized!",
                          "CQG.CQGCEL.4 creation..."));
}

TEST_P(UnregisteredTest, StartPrintsTheFailureShutsDownAndPassesOnTheShutdownFailure) {
  const ApartmentGuard apartment = InitializeApartment(GetParam());
  std::string failure;
  const PrintedRun run = CaptureStart<ProbeApplication>(&failure);
  EXPECT_EQ(failure, "Shutdown: the component was never handed to the calling thread");
  EXPECT_THAT(run.callingMessages(),
              ElementsAre("Waiting for CQGCEL creation..", std::string("Exception: ") + kCreationFailure,
                          "CQGCEL is being shut down.."));
}

WHEELHOUSE_IN_BOTH_APARTMENTS(UnregisteredTest);

}  // namespace
}  // namespace cqg::testing
