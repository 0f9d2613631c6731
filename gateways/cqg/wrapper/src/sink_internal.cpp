// SPDX-License-Identifier: Apache-2.0
#include "sink_internal.h"

#include <exception>
#include <string>

#include "host_thread.h"
#include "wheelhouse/text.h"
#include "wheelhouse/trace.h"

namespace cqg {
namespace {

void TraceError(const Dispatch& cqgError) {
  const long code = cqgError.Get(L"Code").AsLong();
  const std::wstring description = cqgError.Get(L"Description").AsText();
  Trace("SinkInternal: OnDataError: Code: " + std::to_string(code) + " Description: " + Narrow(description));
}

}  // namespace

SinkInternal::SinkInternal() { Trace("Internal sink ctor"); }

void SinkInternal::Init(HostThread& wheelhouse) { this->wheelhouse = &wheelhouse; }

void SinkInternal::OnCELStarted() {
  if (wheelhouse == nullptr) return;
  Trace("SinkInternal: CELStarted!");
  wheelhouse->eventCELStarted.Set();
}

void SinkInternal::OnDataError(const Dispatch& cqgError, const Variant& /*errorDescription*/) {
  if (wheelhouse == nullptr) return;
  // An empty error object only skips the trace line; the flag and the signal below are still set,
  // so the start-up wait ends either way.
  if (cqgError) {
    // An unreadable error object must not keep the calling thread waiting.
    try {
      TraceError(cqgError);
    } catch (const std::exception& failure) {
      Trace(std::string("SinkInternal: OnDataError: the error object could not be read: ") + failure.what());
    }
  }
  wheelhouse->SetError();  // before the signal: a released waiter sees it
  wheelhouse->eventCELStarted.Set();
}

}  // namespace cqg
