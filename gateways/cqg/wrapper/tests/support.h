// SPDX-License-Identifier: Apache-2.0
// What the Wheelhouse tests share: the substitute's test control, the
// printed lines of a run split by thread, and a probe through which the
// sinks the host constructs report to the test.
#ifndef WHEELHOUSE_TESTS_SUPPORT_H_
#define WHEELHOUSE_TESTS_SUPPORT_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "component_control.h"
#include "wheelhouse/variant.h"
#include "wheelhouse/wheelhouse.h"

namespace cqg::testing {

using cqgcel::ComponentControl;

// Every object of the component is gone, each on its maker's thread, and
// every sink was unadvised.
void ExpectNothingLeft(ComponentControl& control);

struct Line {
  DWORD thread;
  std::string message;
};

// Everything printed to standard output from construction to Stop.
class CapturedLines {
 public:
  CapturedLines();
  ~CapturedLines();
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  // Stops capturing and parses the lines; a line that is not a decimal
  // thread identifier, ": " and a message fails the test.
  std::vector<Line> Stop();

 private:
  bool capturing_ = true;
};

// The messages printed by `thread`, in order.
std::vector<std::string> MessagesOf(const std::vector<Line>& lines, DWORD thread);
// The thread that printed `message` first; 0 if none did.
DWORD ThreadOf(const std::vector<Line>& lines, const std::string& message);

// The lines of one run on this thread, with the host thread's identifier
// taken from its first line.
struct PrintedRun {
  std::vector<Line> lines;
  DWORD calling;
  DWORD host;
  std::vector<std::string> callingMessages() const { return MessagesOf(lines, calling); }
  std::vector<std::string> hostMessages() const { return MessagesOf(lines, host); }
};

// Runs `body` and returns what it printed.
template <class Body>
PrintedRun Capture(Body body) {
  CapturedLines captured;
  body();
  PrintedRun run{captured.Stop(), GetCurrentThreadId(), 0};
  run.host = ThreadOf(run.lines, "COM framework is initializing...");
  return run;
}

// Runs Start<Sink>() and returns what it printed; what Start throws goes
// to `failure`, and fails the test when there is no `failure`.
template <class Sink>
PrintedRun CaptureStart(std::string* failure = nullptr) {
  return Capture([failure] {
    try {
      Start<Sink>();
    } catch (const std::exception& error) {
      if (failure == nullptr) {
        ADD_FAILURE() << "Start threw " << error.what();
      } else {
        *failure = error.what();
      }
    }
  });
}
// Position of the first line with `message`; lines.size() if none.
size_t PositionOf(const std::vector<Line>& lines, const std::string& message);

// Lines printed by the calling thread and by the host thread in a run of
// Start with an application that does nothing.
std::vector<std::string> CreationLines();         // host thread, up to the pump
std::vector<std::string> HandOverLines();          // calling thread, up to the start
std::vector<std::string> ShutdownLines();          // calling thread
std::vector<std::string> UninitializationLines();  // host thread
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts);

// One call of a handler as a sink saw it: which, on which thread, and
// its arguments as text (an object as its Value, "<empty>" when empty).
struct Call {
  std::string handler;
  DWORD thread;
  std::vector<std::string> arguments;
  bool operator==(const Call&) const = default;
};

std::string Render(const Dispatch& object);
std::string Render(const Variant& value);

// Shared between the test and the sinks the host constructs: the calls
// the sinks saw (host thread), what the application did (calling thread)
// and what the application's Start does.
class Probe {
 public:
  static Probe& Instance();
  void Reset();

  void Record(Call call);
  // Waits, up to a bound that only a broken host reaches, until `count`
  // calls are recorded; returns whether they are.
  bool WaitForCalls(size_t count);
  std::vector<Call> Calls();

  // What the application's Start runs; by default nothing.
  std::function<void(Wheelhouse& host)> start;
  Wheelhouse* initialisedWith = nullptr;
  DWORD startedOn = 0;

 private:
  std::mutex mutex_;
  std::condition_variable recorded_;
  std::vector<Call> calls_;
};

// An application sink that reports to the probe: Init records the host,
// Start runs the probe's scenario; OnCELStarted is recorded.
class ProbeApplication : public CELSinkBase {
 public:
  void Init(Wheelhouse& host);
  void Start();
  void OnCELStarted() override;
};

}  // namespace cqg::testing

#endif  // WHEELHOUSE_TESTS_SUPPORT_H_
