// SPDX-License-Identifier: Apache-2.0
// Wheelhouse over many runs and under pressure, under Wine through the real
// host and the substitute component: two hundred starts and shutdowns leave
// no component object, handle or thread behind; a storm of events fired
// from another thread while the host shuts down neither hangs nor leaks; a
// sink whose handlers throw on every event has each failure reported and
// the pump going on.
#include <windows.h>
#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "support.h"
#include "wheelhouse/apartment.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/com_ptr.h"
#include "wheelhouse/unique_handle.h"
#include "wheelhouse/wheelhouse.h"

namespace cqg::testing {
namespace {

// The threads and handles this process holds. Handles are counted by
// asking after every handle value in turn, as Wine answers
// GetProcessHandleCount with nothing.
struct Census {
  DWORD threads = 0;
  DWORD handles = 0;
  bool operator==(const Census&) const = default;
};

DWORD CountHandles() {
  // Handle values are handed out lowest first, so a few thousand cover a
  // process of this size many times over.
  constexpr uintptr_t kHighestProbed = 4 * 4096;
  DWORD count = 0;
  for (uintptr_t value = 4; value <= kHighestProbed; value += 4) {
    DWORD flags = 0;
    count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  }
  return count;
}

Census TakeCensus() {
  Census census;
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++census.threads;
  }
  census.handles = CountHandles();
  return census;
}

std::string Describe(const Census& census) {
  return std::to_string(census.threads) + " threads, " + std::to_string(census.handles) + " handles";
}

// The census once it equals `expected`, polled for a few seconds (else as
// it then is): a thread that has been joined may take a moment to leave
// the snapshot.
Census SettledCensus(const Census& expected) {
  const ULONGLONG deadline = GetTickCount64() + 3000;
  Census now = TakeCensus();
  while (!(now == expected) && GetTickCount64() < deadline) {
    Sleep(50);
    now = TakeCensus();
  }
  return now;
}

// One round of plain COM doing what a run of the host does, without the
// host: a new single-threaded apartment thread creates the component and
// marshals it into a stream; this thread takes it out, calls it while the
// other pumps, stops that thread and releases its proxy.
void PlainComRound() {
  ComPtr<IStream> stream;
  std::exception_ptr failure;
  const UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const UniqueHandle stop(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::thread host([&] {
    try {
      const ApartmentGuard apartment = InitializeApartment(COINIT_APARTMENTTHREADED);
      CLSID clsid{};
      ComPtr<IDispatch> component;
      Check(CLSIDFromProgID(L"CQG.CQGCEL.4", &clsid), "CLSIDFromProgID");
      Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, component.PutVoid()),
            "CoCreateInstance");
      Check(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, component.get(), stream.Put()),
            "CoMarshalInterThreadInterfaceInStream");
      SetEvent(ready.get());
      HANDLE stopping = stop.get();
      while (MsgWaitForMultipleObjects(1, &stopping, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      }
    } catch (...) {
      failure = std::current_exception();
      SetEvent(ready.get());
    }
  });
  WaitForSingleObject(ready.get(), INFINITE);
  if (!failure) {
    ComPtr<IDispatch> proxy;
    Check(CoGetInterfaceAndReleaseStream(stream.Detach(), IID_IDispatch, proxy.PutVoid()),
          "CoGetInterfaceAndReleaseStream");
    UINT count = 0;
    Check(proxy->GetTypeInfoCount(&count), "GetTypeInfoCount");
    SetEvent(stop.get());
    host.join();
    return;  // the proxy goes after the apartment, as the host's does
  }
  host.join();
  std::rethrow_exception(failure);
}

// The handles that COM itself keeps in this process for every apartment
// that has handed an interface to another thread, measured over plain COM
// rounds: Wine's RPC runtime keeps each such apartment's listening endpoint
// and the connection to it for the life of the process (three handles);
// Windows keeps none. A round's own count strays now and then on a busy
// machine (see below), so the median round is taken.
DWORD HandlesComKeepsPerApartment() {
  constexpr size_t kRounds = 5;
  std::vector<long> growths;
  long before = static_cast<long>(CountHandles());
  for (size_t round = 0; round < kRounds; ++round) {
    PlainComRound();
    const long now = static_cast<long>(CountHandles());
    growths.push_back(now - before);
    before = now;
  }
  std::nth_element(growths.begin(), growths.begin() + kRounds / 2, growths.end());
  const long median = growths[kRounds / 2];
  EXPECT_GE(median, 0) << "plain COM gave back handles it never had";
  return static_cast<DWORD>(std::max(median, 0L));
}

// After `runs` more runs of the host than at `baseline`, the process holds
// the same threads, and no more handles than COM keeps for the runs'
// apartments. Under Wine the count strays by a few from run to run (its
// RPC runtime now and then keeps a connection more for a call in flight
// when an apartment goes, or drops one it kept), so a few more are
// allowed; a handle a run left by the host exceeds that after ten runs.
void ExpectOnlyWhatComKeeps(const Census& baseline, DWORD perApartment, int runs) {
  constexpr DWORD kWineNoise = 4;
  const Census expected{baseline.threads, baseline.handles + perApartment * static_cast<DWORD>(runs)};
  const Census after = SettledCensus(expected);
  EXPECT_EQ(after.threads, expected.threads);
  EXPECT_LE(after.handles, expected.handles + kWineNoise)
      << "at first: " << Describe(baseline) << "; after " << runs << " runs more: " << Describe(after)
      << "; COM keeps " << perApartment << " handles an apartment";
}

using ReliabilityTest = HostTest;

// Runs Start `runs` times and expects every run to end with the host shut
// down and the component gone, and the process to hold after the last run
// nothing more than after the first (which lets COM and Wine make what they
// keep for the process) but what COM keeps for each apartment.
void ExpectNothingLeftAfterRuns(ComponentControl& control, int runs) {
  CaptureStart<ProbeApplication>();
  const DWORD perApartment = HandlesComKeepsPerApartment();
  const Census baseline = TakeCensus();
  for (int run = 2; run <= runs; ++run) {
    const PrintedRun printed = CaptureStart<ProbeApplication>();
    ASSERT_FALSE(printed.lines.empty());
    ASSERT_EQ(printed.lines.back().message, "CQGCEL is shut down.") << "run " << run;
    ASSERT_EQ(control.LiveObjects(), 0) << "run " << run;
  }
  ExpectOnlyWhatComKeeps(baseline, perApartment, runs - 1);
  ExpectNothingLeft(control);
}

// Two hundred starts and shutdowns, in four processes of fifty: under Wine
// a process can hold at most 63 apartments that have marshaled an interface
// (its RPC runtime keeps a listening endpoint for each and waits on all of
// them at once; plain COM without the host hangs at the 64th), and every
// run's host thread is a new one. Each test runs in a process of its own.
constexpr int kRunsPerProcess = 50;
TEST_P(ReliabilityTest, StartsAndShutdowns1To50LeaveNothingBehind) {
  ExpectNothingLeftAfterRuns(control(), kRunsPerProcess);
}
TEST_P(ReliabilityTest, StartsAndShutdowns51To100LeaveNothingBehind) {
  ExpectNothingLeftAfterRuns(control(), kRunsPerProcess);
}
TEST_P(ReliabilityTest, StartsAndShutdowns101To150LeaveNothingBehind) {
  ExpectNothingLeftAfterRuns(control(), kRunsPerProcess);
}
TEST_P(ReliabilityTest, StartsAndShutdowns151To200LeaveNothingBehind) {
  ExpectNothingLeftAfterRuns(control(), kRunsPerProcess);
}

// A thread of its own, in the multithreaded apartment, that on request
// fires kBatches batches of Idle events at the component as fast as it can
// post them, until all are fired or the component is gone. It lives as
// long as the test, so that its apartment is made once.
class Storm {
 public:
  static constexpr long kBatches = 400;
  static constexpr long kEventsPerBatch = 100;

  Storm() : thread_([this] { Run(); }) {}
  ~Storm() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Storm(const Storm&) = delete;
  Storm& operator=(const Storm&) = delete;

  // Starts a storm; returns once `batches` of it are fired.
  void BlowFor(long batches) {
    std::unique_lock lock(mutex_);
    fired_ = 0;
    blowing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return fired_ >= batches || !blowing_; });
  }
  // Waits for the storm to end; the batches it fired.
  long WaitUntilCalm() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !blowing_; });
    return fired_;
  }

 private:
  void Run() {
    const ApartmentGuard apartment = InitializeApartment(COINIT_MULTITHREADED);
    ComponentControl control;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return quit_ || blowing_; });
      if (quit_) return;
      lock.unlock();
      for (long n = 0; n < kBatches; ++n) {
        try {
          control.Fire(Variant(L"Idle"), {}, kEventsPerBatch);
        } catch (const ComError&) {
          break;  // no component is alive any more
        }
        std::lock_guard fired(mutex_);
        ++fired_;
        changed_.notify_all();
      }
      lock.lock();
      blowing_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  bool blowing_ = false;
  long fired_ = 0;
  std::thread thread_;
};

TEST_P(ReliabilityTest, AStormOfEventsWhileShuttingDownNeitherHangsNorLeaks) {
  Storm storm;
  // The application returns as soon as the storm is blowing, so the host
  // shuts down in the middle of it.
  Probe::Instance().start = [&storm](Wheelhouse&) { storm.BlowFor(Storm::kBatches / 20); };
  auto stormy_run = [&] {
    const PrintedRun run = CaptureStart<ProbeApplication>();
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().message, "CQGCEL is shut down.");
    EXPECT_GE(storm.WaitUntilCalm(), Storm::kBatches / 20);
    ExpectNothingLeft(control());
  };
  // The first storms let COM and Wine make what they keep for the process
  // (under Wine the first two: the second still makes some).
  stormy_run();
  stormy_run();
  const DWORD perApartment = HandlesComKeepsPerApartment();
  const Census baseline = TakeCensus();
  constexpr int kMeasured = 10;
  for (int run = 0; run < kMeasured; ++run) stormy_run();
  ExpectOnlyWhatComKeeps(baseline, perApartment, kMeasured);
  Probe::Instance().start = nullptr;
}

// Every handler it overrides throws, whatever comes; events of every shape
// (no argument, plain values, objects, five arguments, some by reference)
// are among them.
class ThrowingEverywhere : public ProbeApplication {
 public:
  void OnIdle() override { throw std::runtime_error("idle"); }
  void OnIsReady(const Variant&) override { throw std::runtime_error("ready"); }
  void OnInstrumentChanged(const Dispatch&, const Dispatch&, const Dispatch&) override {
    throw std::runtime_error("instrument");
  }
  void OnOrderChanged(const Variant&, const Dispatch&, const Variant&, const Dispatch&, const Dispatch&) override {
    throw std::runtime_error("order");
  }
  void OnTicksAdded(const Dispatch&, const Variant&) override { throw 42; }
};

TEST_P(ReliabilityTest, AHandlerThatThrowsOnEveryEventIsReportedEachTimeAndThePumpGoesOn) {
  constexpr long kEach = 500;
  struct Firing {
    const wchar_t* event;
    size_t arguments;
    std::string line;
  };
  const std::vector<Firing> firings = {
      {L"Idle", 0, "Handler OnIdle failed: idle"},
      {L"IsReady", 1, "Handler OnIsReady failed: ready"},
      {L"InstrumentChanged", 3, "Handler OnInstrumentChanged failed: instrument"},
      {L"OrderChanged", 5, "Handler OnOrderChanged failed: order"},
      {L"TicksAdded", 2, "Handler OnTicksAdded failed: "},
  };
  Probe::Instance().start = [&](Wheelhouse&) {
    for (const Firing& f : firings) {
      // Empty: each goes as its parameter's zero, or as an empty object.
      const std::vector<Variant> arguments(f.arguments);
      control().Fire(Variant(f.event), arguments, kEach);
    }
    // The pump is still going: one more event after all of them arrives.
    control().Fire(Variant(L"CELStarted"), {});
    EXPECT_TRUE(Probe::Instance().WaitForCalls(2));
  };
  // The first run lets COM and Wine make what they keep for the process
  // (the first exception thrown on a thread makes some of it).
  CaptureStart<ThrowingEverywhere>();
  const DWORD perApartment = HandlesComKeepsPerApartment();
  const Census baseline = TakeCensus();
  const PrintedRun run = CaptureStart<ThrowingEverywhere>();
  const std::vector<std::string> host = run.hostMessages();
  for (const Firing& f : firings) {
    size_t reported = 0;
    for (const std::string& message : host) reported += message.rfind(f.line, 0) == 0;
    EXPECT_EQ(reported, static_cast<size_t>(kEach)) << f.line;
  }
  EXPECT_EQ(run.lines.back().message, "CQGCEL is shut down.");
  ExpectNothingLeft(control());
  Probe::Instance().start = nullptr;
  ExpectOnlyWhatComKeeps(baseline, perApartment, 1);
}

WHEELHOUSE_IN_BOTH_APARTMENTS(ReliabilityTest);

}  // namespace
}  // namespace cqg::testing
