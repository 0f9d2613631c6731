// SPDX-License-Identifier: Apache-2.0
#include "demo_sink.h"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "wheelhouse/text.h"
#include "wheelhouse/trace.h"

namespace cel_demo {
namespace {

// Touched on the calling thread only.
cqgcel::ComponentControl* control = nullptr;
// Set by Start and never reset, so they describe the whole process, not one sink. Both are still
// false if Start was never called, which is how main tells that the application did not run.
bool ran = false;
bool succeeded = false;

// Must equal the number of Fire calls in Start whose handlers call Received: four of the five, as
// OnIdle does not.
constexpr int kAskedFor = 4;  // events the application asks the component for

// The arguments of an event; an empty text stands for an empty argument.
std::vector<cqg::Variant> Arguments(std::initializer_list<const wchar_t*> texts) {
  std::vector<cqg::Variant> arguments;
  for (const wchar_t* text : texts) arguments.push_back(*text == L'\0' ? cqg::Variant() : cqg::Variant(text));
  return arguments;
}

// Dereferences control, so UseControl must have been given a live control first.
void Fire(const wchar_t* event, std::initializer_list<const wchar_t*> texts) {
  control->Fire(cqg::Variant(event), Arguments(texts));
}

std::string Text(const cqg::Variant& value) { return cqg::Narrow(value.AsText()); }
// Tests the object before asking for its Value, so an event that carries no object prints (none).
std::string Text(const cqg::Dispatch& object) {
  return object ? cqg::Narrow(object.Get(L"Value").AsText()) : std::string("(none)");
}

}  // namespace

void DemoSink::UseControl(cqgcel::ComponentControl* c) { control = c; }
bool DemoSink::Ran() { return ran; }
bool DemoSink::Succeeded() { return succeeded; }

void DemoSink::Init(cqg::Wheelhouse& host) {
  host_ = &host;
  cqg::Trace("Demo: application initialised");
}

void DemoSink::Start() {
  ran = true;
  cqg::AssertMessage(host_ != nullptr && host_->Component(), "Demo: no component");
  cqg::Trace("Demo: asking for market data");
  Fire(L"InstrumentSubscribed", {L"F.US.EPZ6", L"E-mini S&P 500, Dec 2026"});
  Fire(L"TimedBarsResolved", {L"EPZ6 1-minute bars", L""});
  Fire(L"TimedBarsAdded", {L"EPZ6 1-minute bars"});
  Fire(L"SubMinuteBarsUpdated", {L"EPZ6 10-second bars", L"7"});
  Fire(L"Idle", {});  // no handler counts it: it is just printed
  // Taken only after the firing, so handlers on the host thread can count meanwhile. Events
  // counted before this point are not lost, because wait_for tests the predicate before it sleeps.
  std::unique_lock lock(mutex_);
  // On timeout wait_for returns the predicate's value, so 3 of 4 events after 30 seconds gives
  // false. The test is for equality, so a further counted event needs a higher kAskedFor.
  succeeded = received_.wait_for(lock, std::chrono::seconds(30), [this] { return events_ == kAskedFor; });
  cqg::Trace("Demo: application done after " + std::to_string(events_) + " events");
}

void DemoSink::OnCELStarted() { cqg::Trace("Demo: CELStarted"); }

void DemoSink::OnDataError(const cqg::Dispatch& cqgError, const cqg::Variant& errorDescription) {
  cqg::Trace(std::string("Demo: DataError ") + (cqgError ? "with" : "without") + " an error object: " +
             Text(errorDescription));
}

void DemoSink::OnInstrumentSubscribed(const cqg::Variant& symbol, const cqg::Dispatch& cqgInstrument) {
  cqg::Trace("Demo: InstrumentSubscribed " + Text(symbol) + ": " + Text(cqgInstrument));
  Received();
}

void DemoSink::OnTimedBarsResolved(const cqg::Dispatch& cqgTimedBars, const cqg::Dispatch& cqgError) {
  cqg::Trace("Demo: TimedBarsResolved " + Text(cqgTimedBars) + (cqgError ? " with an error" : ""));
  Received();
}

void DemoSink::OnTimedBarsAdded(const cqg::Dispatch& cqgTimedBars) {
  cqg::Trace("Demo: TimedBarsAdded " + Text(cqgTimedBars));
  Received();
}

void DemoSink::OnSubMinuteBarsUpdated(const cqg::Dispatch& cqgSubminuteBars, const cqg::Variant& index) {
  cqg::Trace("Demo: SubMinuteBarsUpdated " + Text(cqgSubminuteBars) + " at " + Text(index));
  Received();
}

void DemoSink::OnIdle() { cqg::Trace("Demo: Idle"); }

void DemoSink::Received() {
  {
    // The count changes under the mutex that the wait in Start uses, so the change cannot slip
    // between its test and its sleep.
    std::lock_guard lock(mutex_);
    ++events_;
  }
  received_.notify_all();
}

}  // namespace cel_demo
