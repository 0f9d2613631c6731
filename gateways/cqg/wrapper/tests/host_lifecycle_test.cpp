// SPDX-License-Identifier: Apache-2.0
// The printed line sequences of whole runs of Start, under Wine through the
// real host and the substitute component.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "support.h"
#include "wheelhouse/apartment.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/trace.h"
#include "wheelhouse/unique_handle.h"
#include "wheelhouse/wheelhouse.h"

namespace cqg::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Contains;

const std::vector<std::string> kDefaultWrites = {
    "CollectionsThrowException=false", "NewInstrumentChangeMode=true", "ReadyStatusCheck=0",
    "TimeZoneCode=19",                 "IncludeOrderTransactions=true", "UseOrderSide=true"};

void ExpectTwoThreads(const PrintedRun& run) {
  EXPECT_NE(run.host, 0u);
  EXPECT_NE(run.host, run.calling);
  for (const Line& line : run.lines) {
    EXPECT_TRUE(line.thread == run.calling || line.thread == run.host) << line.message;
  }
}

using StartTest = HostTest;

TEST_P(StartTest, CleanStartRunsTheApplicationAndShutsDown) {
  const PrintedRun run = CaptureStart<ProbeApplication>();

  ExpectTwoThreads(run);
  EXPECT_THAT(run.callingMessages(),
              ElementsAreArray(Joined({HandOverLines(),
                                       {"Startup CQGCEL..", "Waiting for CQGCEL start..", "CQGCEL has started."},
                                       ShutdownLines()})));
  EXPECT_THAT(run.hostMessages(),
              ElementsAreArray(Joined({CreationLines(), {"SinkInternal: CELStarted!"}, UninitializationLines()})));
  // Where the signals order the two threads.
  EXPECT_LT(PositionOf(run.lines, "Internal sink is initialized"), PositionOf(run.lines, "CQGCEL is created!"));
  EXPECT_LT(PositionOf(run.lines, "SinkInternal: CELStarted!"), PositionOf(run.lines, "CQGCEL has started."));
  EXPECT_LT(PositionOf(run.lines, "CQGCEL is being shut down.."),
            PositionOf(run.lines, "COM framework is uninitializing..."));
  EXPECT_LT(PositionOf(run.lines, "COM framework is uninitialized!"), PositionOf(run.lines, "CQGCEL is shut down."));

  const Probe& probe = Probe::Instance();
  EXPECT_NE(probe.initialisedWith, nullptr);
  EXPECT_EQ(probe.startedOn, run.calling);
  EXPECT_THAT(control().Writes(), ElementsAreArray(kDefaultWrites));
  ExpectNothingLeft(control());
}

TEST_P(StartTest, TheApplicationReceivesTheStartedHost) {
  Probe::Instance().start = [](Wheelhouse& host) {
    EXPECT_FALSE(host.ErrorHappened());
    EXPECT_TRUE(host.Component());
    // The proxy is the calling thread's way into the component.
    EXPECT_EQ(host.Component().Get(L"APIConfiguration").AsDispatch().Get(L"TimeZoneCode").AsLong(), 19);
  };
  Start<ProbeApplication>();
  ExpectNothingLeft(control());
}

struct DataErrorCase {
  const char* name;
  bool withErrorObject;
  long code;
  const wchar_t* description;
  std::vector<std::string> errorLines;  // of the internal sink
};

class DataErrorTest : public HostTest {};

TEST_P(DataErrorTest, EndsTheStartUpWaitAndSkipsTheApplication) {
  const DataErrorCase cases[] = {
      {"empty error object", false, 0, L"ignored", {}},
      {"code 5 description x", true, 5, L"x", {"SinkInternal: OnDataError: Code: 5 Description: x"}},
  };
  for (const DataErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe::Instance().Reset();
    ComponentControl control;
    control.AnswerStartupWithDataError(c.withErrorObject, c.code, c.description);
    bool applicationRan = false;
    Probe::Instance().start = [&](Wheelhouse&) { applicationRan = true; };

    const PrintedRun run = CaptureStart<ProbeApplication>();

    ExpectTwoThreads(run);
    EXPECT_THAT(run.callingMessages(),
                ElementsAreArray(Joined({HandOverLines(),
                                         {"Startup CQGCEL..", "Waiting for CQGCEL start..", "CQGCEL has started.",
                                          "Error happened during CQGCEL start up!"},
                                         ShutdownLines()})));
    EXPECT_THAT(run.hostMessages(), ElementsAreArray(Joined({CreationLines(), c.errorLines, UninitializationLines()})));
    EXPECT_EQ(Probe::Instance().initialisedWith, nullptr);
    EXPECT_FALSE(applicationRan);
    ExpectNothingLeft(control);
  }
}

TEST_P(StartTest, CustomConfigurationRunsAfterTheDefaultsAndWins) {
  DWORD configuredOn = 0;
  const PrintedRun run = Capture([&] {
    Start<ProbeApplication>([&](const Dispatch& apiConfiguration) {
      configuredOn = GetCurrentThreadId();
      apiConfiguration.Put(L"TimeZoneCode", Variant(3));
    });
  });

  EXPECT_EQ(configuredOn, run.calling);
  EXPECT_THAT(run.callingMessages(),
              ElementsAreArray(Joined({HandOverLines(),
                                       {"CQGCEL custom configuring...", "Startup CQGCEL..",
                                        "Waiting for CQGCEL start..", "CQGCEL has started."},
                                       ShutdownLines()})));
  std::vector<std::string> writes = kDefaultWrites;
  writes.push_back("TimeZoneCode=3");
  EXPECT_THAT(control().Writes(), ElementsAreArray(writes));
}

TEST_P(StartTest, AnApplicationErrorIsPrintedAndTheHostStillShutsDown) {
  Probe::Instance().start = [](Wheelhouse&) { throw std::runtime_error("boom"); };
  const PrintedRun run = CaptureStart<ProbeApplication>();

  EXPECT_THAT(run.callingMessages(),
              ElementsAreArray(Joined({HandOverLines(),
                                       {"Startup CQGCEL..", "Waiting for CQGCEL start..", "CQGCEL has started.",
                                        "Exception: boom"},
                                       ShutdownLines()})));
  EXPECT_THAT(run.hostMessages(),
              ElementsAreArray(Joined({CreationLines(), {"SinkInternal: CELStarted!"}, UninitializationLines()})));
  ExpectNothingLeft(control());
}

// Anything thrown that is not a std::exception stands for a request to
// stop: the host shuts down and it goes on to Start's caller.
TEST_P(StartTest, AStopRequestShutsDownAndGoesOn) {
  struct StopRequest {};
  Probe::Instance().start = [](Wheelhouse&) { throw StopRequest{}; };
  bool stopped = false;
  const PrintedRun run = Capture([&] {
    try {
      Start<ProbeApplication>();
    } catch (const StopRequest&) {
      stopped = true;
    }
  });
  EXPECT_TRUE(stopped);
  EXPECT_THAT(run.callingMessages(),
              ElementsAreArray(Joined({HandOverLines(),
                                       {"Startup CQGCEL..", "Waiting for CQGCEL start..", "CQGCEL has started."},
                                       ShutdownLines()})));
  ExpectNothingLeft(control());
}

TEST_P(StartTest, AssertMessageInTheApplicationIsAnError) {
  Probe::Instance().start = [](Wheelhouse&) {
    AssertMessage(true, "not shown");
    AssertMessage(false, "the market is closed");
  };
  const PrintedRun run = CaptureStart<ProbeApplication>();
  EXPECT_THAT(run.callingMessages(), Contains("Exception: the market is closed"));
  EXPECT_THAT(run.callingMessages(), Not(Contains("Exception: not shown")));
}

TEST_P(StartTest, AFailingStartupIsPrintedAndTheHostStillShutsDown) {
  control().FailMethod(L"Startup", E_FAIL);
  const PrintedRun run = CaptureStart<ProbeApplication>();

  EXPECT_THAT(run.callingMessages(),
              ElementsAreArray(Joined({HandOverLines(),
                                       {"Startup CQGCEL..",
                                        "Exception: Startup failed: HRESULT 0x80004005: Startup refused by the "
                                        "substitute"},
                                       ShutdownLines()})));
  EXPECT_THAT(run.hostMessages(), ElementsAreArray(Joined({CreationLines(), UninitializationLines()})));
  ExpectNothingLeft(control());
}

// The application's subscription fails after the stream was made and the
// internal sink advised: both are undone on the host thread, and Init's
// wait still ends.
TEST_P(StartTest, ASinkThatCannotBeMadeEndsTheCreationWait) {
  struct UnmakeableSink : ProbeApplication {
    UnmakeableSink() { throw std::runtime_error("no sink today"); }
  };
  std::string failure;
  const PrintedRun run = CaptureStart<UnmakeableSink>(&failure);

  EXPECT_EQ(failure, "Shutdown: the component was never handed to the calling thread");
  EXPECT_THAT(run.callingMessages(), ElementsAre("Waiting for CQGCEL creation..", "Exception: no sink today",
                                                 "CQGCEL is being shut down.."));
  const std::vector<std::string> creation = CreationLines();
  const auto upToTheSink = std::find(creation.begin(), creation.end(), "Sink subscription to events") + 1;
  EXPECT_THAT(run.hostMessages(), ElementsAreArray(creation.begin(), upToTheSink));
  ExpectNothingLeft(control());
}

TEST_P(StartTest, AFailingShutdownStopsTheHostThreadAndPropagates) {
  control().FailMethod(L"Shutdown", E_FAIL);
  std::string failure;
  const PrintedRun run = CaptureStart<ProbeApplication>(&failure);

  EXPECT_EQ(failure, "Shutdown failed: HRESULT 0x80004005: Shutdown refused by the substitute");
  EXPECT_THAT(run.callingMessages(),
              ElementsAreArray(Joined({HandOverLines(),
                                       {"Startup CQGCEL..", "Waiting for CQGCEL start..", "CQGCEL has started.",
                                        "CQGCEL is being shut down.."}})));
  // Joined: the host thread has finished before Start returned.
  EXPECT_THAT(run.hostMessages(),
              ElementsAreArray(Joined({CreationLines(), {"SinkInternal: CELStarted!"}, UninitializationLines()})));
  ExpectNothingLeft(control());
}

TEST_P(StartTest, AQuitMessageEndsThePumpAndShutdownStillReturns) {
  Probe::Instance().start = [](Wheelhouse&) {
    ASSERT_TRUE(Probe::Instance().WaitForCalls(1));
    const DWORD hostThread = Probe::Instance().Calls()[0].thread;
    const UniqueHandle ended(OpenThread(SYNCHRONIZE, FALSE, hostThread));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(PostThreadMessageW(hostThread, WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(ended.get(), 60000), WAIT_OBJECT_0);
  };
  std::string failure;
  const PrintedRun run = CaptureStart<ProbeApplication>(&failure);
  // The component went with the host thread's apartment, so its Shutdown
  // cannot be called any more.
  EXPECT_THAT(failure, HasSubstr("Shutdown failed"));
  EXPECT_THAT(run.hostMessages(),
              ElementsAreArray(Joined({CreationLines(), {"SinkInternal: CELStarted!"}, UninitializationLines()})));
  ExpectNothingLeft(control());
}

// A window the host thread owns (the component's, or COM's own for the
// apartment); null when there is none. Message-only windows are found only
// by FindWindowEx under HWND_MESSAGE.
HWND WindowOfThread(DWORD thread) {
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
       window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    if (GetWindowThreadProcessId(window, nullptr) == thread) return window;
  }
  return nullptr;
}

// A component that hands work to its apartment by sending a message to
// its window from another thread waits for the host thread's pump to
// answer it, with nothing posted to wake that pump.
TEST_P(StartTest, AMessageSentToTheHostThreadIsAnsweredWhileItWaits) {
  Probe::Instance().start = [](Wheelhouse&) {
    ASSERT_TRUE(Probe::Instance().WaitForCalls(1));
    const HWND window = WindowOfThread(Probe::Instance().Calls()[0].thread);
    ASSERT_NE(window, nullptr);
    DWORD_PTR answer = 1;
    // The bound is only reached by a pump that never answers.
    EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 30000, &answer), 0);
    EXPECT_EQ(answer, 0u);
  };
  CaptureStart<ProbeApplication>();
  ExpectNothingLeft(control());
}

// Leaves the host thread's pump from a handler, as an application's own
// handler may.
struct QuittingApplication : ProbeApplication {
  void OnIdle() override { PostQuitMessage(0); }
};

// The component never answers Startup, and the pump ends while the calling
// thread waits for that answer: the wait still ends, as for a data error.
TEST_P(StartTest, AQuitMessageBeforeTheStartUpIsAnsweredEndsItsWait) {
  control().LeaveStartupUnanswered();
  bool applicationRan = false;
  Probe::Instance().start = [&](Wheelhouse&) { applicationRan = true; };
  // Only another thread can act while the calling thread waits.
  std::thread quitter([] {
    try {
      const ApartmentGuard apartment = InitializeApartment(COINIT_MULTITHREADED);
      ComponentControl control{ComponentControl::KeepSettings{}};
      ASSERT_TRUE(control.WaitForStartup(std::chrono::seconds(60)));
      control.Fire(Variant(L"Idle"), {});
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  });
  std::string failure;
  const PrintedRun run = CaptureStart<QuittingApplication>(&failure);
  quitter.join();

  // The component went with the host thread's apartment.
  EXPECT_THAT(failure, HasSubstr("Shutdown failed"));
  EXPECT_THAT(run.callingMessages(),
              ElementsAreArray(Joined({HandOverLines(),
                                       {"Startup CQGCEL..", "Waiting for CQGCEL start..", "CQGCEL has started.",
                                        "Error happened during CQGCEL start up!", "CQGCEL is being shut down.."}})));
  EXPECT_THAT(run.hostMessages(), ElementsAreArray(Joined({CreationLines(), UninitializationLines(),
                                                           {"cel_threadfunc ended before CQGCEL started"}})));
  EXPECT_LT(PositionOf(run.lines, "cel_threadfunc ended before CQGCEL started"),
            PositionOf(run.lines, "CQGCEL has started."));
  EXPECT_FALSE(applicationRan);
  EXPECT_EQ(Probe::Instance().initialisedWith, nullptr);
  // Nothing is left, though not always released on its maker's thread:
  // the pump can end right after it ran Startup, before the calling thread
  // has finished that call, and Wine's own reference for the call,
  // dropped on the calling thread, is then the component's last.
  EXPECT_EQ(control().LiveObjects(), 0);
  EXPECT_EQ(control().AbandonedConnections(), 0);
}

// Keeps the instrument it is given, for its later handlers, as a sink may.
class KeepingApplication : public ProbeApplication {
 public:
  void OnInstrumentSubscribed(const Variant& symbol, const Dispatch& cqgInstrument) override {
    kept_ = cqgInstrument.Clone();
    Probe::Instance().Record(Call{"OnInstrumentSubscribed", GetCurrentThreadId(), {Render(symbol)}});
  }

 private:
  Dispatch kept_;
};

// The application's sink goes on the host thread, with the component
// objects it keeps, while their apartment still exists.
TEST_P(StartTest, AComponentObjectTheSinkKeepsIsReleasedInItsApartment) {
  Probe::Instance().start = [this](Wheelhouse&) {
    std::vector<Variant> arguments;
    arguments.emplace_back(L"EPZ6");
    arguments.emplace_back(L"instrument");
    control().Fire(Variant(L"InstrumentSubscribed"), arguments);
    ASSERT_TRUE(Probe::Instance().WaitForCalls(2));
    EXPECT_EQ(control().LiveObjects(), 3);  // the component, its configuration and the instrument kept
  };
  const PrintedRun run = CaptureStart<KeepingApplication>();
  EXPECT_EQ(run.lines.back().message, "CQGCEL is shut down.");
  ExpectNothingLeft(control());
}

// The host of the next test, which a handler of its sink destroys.
std::unique_ptr<Wheelhouse>* ownedHost = nullptr;

class DestroyingApplication : public ProbeApplication {
 public:
  void OnDataError(const Dispatch&, const Variant&) override {
    Probe::Instance().Record(Call{"OnDataError", GetCurrentThreadId(), {}});
    ownedHost->reset();
  }
};

// A handler destroys its host on the host thread, which cannot be joined
// there: the thread ends as a Shutdown would have ended it, once the
// events already under way (the second DataError, to both sinks) are
// handled, and takes the component with it.
TEST_P(StartTest, AHostDestroyedOnItsHostThreadLetsThatThreadEndAsUsual) {
  auto host = std::make_unique<Wheelhouse>();
  ownedHost = &host;
  const PrintedRun run = Capture([&] {
    host->Init<DestroyingApplication>();
    ASSERT_TRUE(Probe::Instance().WaitForCalls(1));
    const UniqueHandle ended(OpenThread(SYNCHRONIZE, FALSE, Probe::Instance().Calls()[0].thread));
    ASSERT_TRUE(ended);
    control().Fire(Variant(L"DataError"), std::vector<Variant>(2), 2);
    ASSERT_EQ(WaitForSingleObject(ended.get(), 60000), WAIT_OBJECT_0);
  });
  ownedHost = nullptr;
  EXPECT_EQ(host, nullptr);

  const DWORD hostThread = run.host;
  EXPECT_THAT(Probe::Instance().Calls(),
              ElementsAre(Call{"OnCELStarted", hostThread, {}}, Call{"OnDataError", hostThread, {}},
                          Call{"OnDataError", hostThread, {}}));
  EXPECT_THAT(run.hostMessages(),
              ElementsAreArray(Joined({CreationLines(),
                                       {"SinkInternal: CELStarted!",
                                        "Wheelhouse destroyed on its host thread: the host thread stops once the "
                                        "handler returns"},
                                       UninitializationLines()})));
  ExpectNothingLeft(control());
}

WHEELHOUSE_IN_BOTH_APARTMENTS(StartTest);
WHEELHOUSE_IN_BOTH_APARTMENTS(DataErrorTest);

TEST(AssertMessageTest, FailsWithExactlyTheMessage) {
  EXPECT_NO_THROW(AssertMessage(true, "never"));
  try {
    AssertMessage(false, "Code: 5 Description: x");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Code: 5 Description: x");
  }
}

TEST(TraceTest, PrintsTheThreadIdentifierAndTheMessage) {
  CapturedLines captured;
  Trace("one line");
  const std::vector<Line> lines = captured.Stop();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].thread, GetCurrentThreadId());
  EXPECT_EQ(lines[0].message, "one line");
}

}  // namespace
}  // namespace cqg::testing
