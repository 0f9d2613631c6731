// SPDX-License-Identifier: Apache-2.0
// What the substitute is told to do and what it saw, process-wide: set by
// the test control on the test's thread, read by the component on its own.
#ifndef CQGCEL_SCRIPT_H_
#define CQGCEL_SCRIPT_H_

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "value.h"

namespace cqgcel {

class Component;

// The DataError that answers Startup instead of CELStarted.
struct DataErrorAnswer {
  bool with_error_object = false;
  long code = 0;
  std::wstring description;
};

// One argument of an event as the sinks receive it: its value and, for a
// parameter declared by reference, the type it is referred to as (the
// value's own, or VT_VARIANT for the whole value); VT_EMPTY when it goes
// by value.
struct Argument {
  Value value;
  VARTYPE referred_as = VT_EMPTY;
};

// One event to fire on the component's thread: its dispatch identifier and
// a maker of its arguments in declared order, run on that thread.
struct Firing {
  DISPID id = 0;
  std::function<std::vector<Argument>()> arguments;
};

class Script {
 public:
  // The single instance of this process.
  static Script& Instance();

  void Reset();
  void AnswerStartupWithDataError(DataErrorAnswer answer);
  std::optional<DataErrorAnswer> StartupAnswer();
  void LeaveStartupUnanswered();
  // Whether Startup answers at all (with CELStarted or the DataError).
  bool StartupAnswered();

  // A Startup has succeeded; wakes WaitForStartup.
  void RecordStartup();
  // Whether a Startup has succeeded since the reset, waiting up to `bound`
  // for one.
  bool WaitForStartup(std::chrono::milliseconds bound);

  void FailMethod(const std::wstring& method, HRESULT failure);
  // The failure set for `method`, consumed; S_OK when none.
  HRESULT TakeFailure(const std::wstring& method);

  void RecordWrite(std::wstring line);
  std::wstring Writes();

  void RecordAbandonedConnections(long count);
  long AbandonedConnections();

  // An object of the component went on a thread other than its maker's.
  void RecordForeignRelease();
  long ForeignReleases();

  // Every component registers itself while it lives and is given its
  // creation number (from 1, in the order of creation).
  long Register(Component* component);
  void Unregister(long number);
  // The number of the component created last while it lives; 0 once it
  // is gone.
  long LatestComponent();
  // Posts `firing` to the component created last; false when it is gone.
  bool Fire(Firing firing, long count);
  // Posts `firing` to the live component numbered `number`; false when
  // none is.
  bool FireAt(long number, Firing firing, long count);

 private:
  // Posts to the live component `number`, with mutex_ held.
  bool PostLocked(long number, Firing firing, long count);

  std::mutex mutex_;
  std::optional<DataErrorAnswer> startup_answer_;
  bool startup_answered_ = true;
  bool startup_seen_ = false;
  std::condition_variable startup_recorded_;
  std::map<std::wstring, HRESULT> failures_;
  std::vector<std::wstring> writes_;
  long abandoned_connections_ = 0;
  long foreign_releases_ = 0;
  std::map<long, Component*> live_;  // by creation number
  long created_ = 0;  // the number of the component created last
};

}  // namespace cqgcel

#endif  // CQGCEL_SCRIPT_H_
