// SPDX-License-Identifier: Apache-2.0
#include "support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "wheelhouse/com_error.h"
#include "wheelhouse/dispatch.h"
#include "wheelhouse/text.h"
#include "wheelhouse/trace.h"

namespace cqg::testing {
namespace {

// A bound for waits that only a broken host reaches.
constexpr auto kPatience = std::chrono::seconds(60);

}  // namespace

void ExpectNothingLeft(ComponentControl& control) {
  EXPECT_EQ(control.LiveObjects(), 0);
  EXPECT_EQ(control.AbandonedConnections(), 0);
  EXPECT_EQ(control.ForeignReleases(), 0);
}

CapturedLines::CapturedLines() { ::testing::internal::CaptureStdout(); }

CapturedLines::~CapturedLines() {
  // Reached with the capture still on when a test leaves early, by FAIL or an exception.
  // GoogleTest permits one stdout capture at a time, so an open one would break the next test's.
  if (capturing_) Stop();
}

std::vector<Line> CapturedLines::Stop() {
  capturing_ = false;
  std::istringstream text(::testing::internal::GetCapturedStdout());
  std::vector<Line> lines;
  for (std::string line; std::getline(text, line);) {
    const size_t colon = line.find(": ");
    // The characters before the first ": " must be digits, and at least one. "12: a: b" gives
    // thread 12 and message "a: b". The npos check matters for a line of digits alone, where both
    // searches return npos and would compare equal.
    const bool decimal = colon != 0 && colon != std::string::npos &&
                         line.find_first_not_of("0123456789") == colon;
    EXPECT_TRUE(decimal) << "not a trace line: " << line;
    if (!decimal) continue;
    lines.push_back(Line{static_cast<DWORD>(std::stoul(line.substr(0, colon))), line.substr(colon + 2)});
  }
  return lines;
}

std::vector<std::string> MessagesOf(const std::vector<Line>& lines, DWORD thread) {
  std::vector<std::string> messages;
  for (const Line& line : lines) {
    if (line.thread == thread) messages.push_back(line.message);
  }
  return messages;
}

DWORD ThreadOf(const std::vector<Line>& lines, const std::string& message) {
  const size_t position = PositionOf(lines, message);
  // Windows gives no thread the identifier 0, so MessagesOf with this result yields an empty list.
  return position == lines.size() ? 0 : lines[position].thread;
}

size_t PositionOf(const std::vector<Line>& lines, const std::string& message) {
  size_t position = 0;
  while (position < lines.size() && lines[position].message != message) ++position;
  return position;
}

std::vector<std::string> CreationLines() {
  // Capture finds the host thread by this exact first text, so the two must change together.
  return {"COM framework is initializing...",
          "COM framework is initialized!",
          "CQG.CQGCEL.4 creation...",
          "CQG.CQGCEL.4 created!",
          "Marshal CQGCEL in stream",
          "CQGCEL is marshaled in stream",
          "Internal sink subscription to events",
          "Internal sink ctor",
          "Internal sink subscribed",
          "Sink subscription to events",
          "Sink subscribed",
          "Internal sink is initialized",
          "Starting message pumping.."};
}

std::vector<std::string> HandOverLines() {
  // Kept apart from CreationLines because the two threads print concurrently; order is fixed only
  // within one thread.
  return {"Waiting for CQGCEL creation..",
          "CQGCEL is created!",
          "Marshaled CQGCEL from stream",
          "CQGCEL is marshaled from stream!",
          "CQGCEL default configuring..."};
}

std::vector<std::string> ShutdownLines() { return {"CQGCEL is being shut down..", "CQGCEL is shut down."}; }

std::vector<std::string> UninitializationLines() {
  return {"COM framework is uninitializing...", "COM framework is uninitialized!"};
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::string Render(const Dispatch& object) {
  return object ? Narrow(object.Get(L"Value").AsText()) : "<empty>";
}

std::string Render(const Variant& value) { return value.Empty() ? "<empty>" : Narrow(value.AsText()); }

Probe& Probe::Instance() {
  static Probe probe;
  return probe;
}

void Probe::Reset() {
  std::lock_guard lock(mutex_);
  // The mutex covers calls_ alone. The public members are used elsewhere without it, so reset only
  // while no host is running.
  calls_.clear();
  start = nullptr;
  initialisedWith = nullptr;
  startedOn = 0;
}

void Probe::Record(Call call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Notified after the lock is released, so the woken waiter need not block on the mutex at once.
  recorded_.notify_all();
}

bool Probe::WaitForCalls(size_t count) {
  std::unique_lock lock(mutex_);
  // The count runs from the last Reset, not from this call: with two calls recorded, waiting for 2
  // returns at once and waiting for 3 needs one more. On timeout the result is the condition's
  // final value.
  return recorded_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
}

std::vector<Call> Probe::Calls() {
  std::lock_guard lock(mutex_);
  // Copied under the lock, as the host thread may still be appending.
  return calls_;
}

void ProbeApplication::Init(Wheelhouse& host) { Probe::Instance().initialisedWith = &host; }

void ProbeApplication::Start() {
  Probe& probe = Probe::Instance();
  probe.startedOn = GetCurrentThreadId();
  // Init must have run first, since its pointer is dereferenced here. An empty start is skipped
  // because calling it would throw std::bad_function_call.
  if (probe.start) probe.start(*probe.initialisedWith);
}

void ProbeApplication::OnCELStarted() { Probe::Instance().Record(Call{"OnCELStarted", GetCurrentThreadId(), {}}); }

}  // namespace cqg::testing
