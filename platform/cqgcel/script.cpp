// SPDX-License-Identifier: Apache-2.0
#include "script.h"

#include <utility>

#include "component.h"

namespace cqgcel {

// Holds the process-wide plan and record that tests and components share: how Startup is answered,
// which methods fail, and what was written, abandoned or released on a foreign thread. One mutex
// guards this state, since callers may be on different threads. Components register under a
// growing number, and a firing looks its target up by that number and posts to it under the same
// lock.
Script& Script::Instance() {
  static Script script;
  return script;
}

// Live components and the creation counter are kept, so components made earlier can still be fired
// at and their numbers are not reused.
void Script::Reset() {
  std::lock_guard lock(mutex_);
  startup_answer_.reset();
  startup_answered_ = true;
  startup_seen_ = false;
  failures_.clear();
  writes_.clear();
  abandoned_connections_ = 0;
  foreign_releases_ = 0;
}

void Script::AnswerStartupWithDataError(DataErrorAnswer answer) {
  std::lock_guard lock(mutex_);
  startup_answer_ = std::move(answer);
}

std::optional<DataErrorAnswer> Script::StartupAnswer() {
  std::lock_guard lock(mutex_);
  return startup_answer_;
}

void Script::LeaveStartupUnanswered() {
  std::lock_guard lock(mutex_);
  startup_answered_ = false;
}

bool Script::StartupAnswered() {
  std::lock_guard lock(mutex_);
  return startup_answered_;
}

void Script::RecordStartup() {
  {
    std::lock_guard lock(mutex_);
    startup_seen_ = true;
  }
  startup_recorded_.notify_all();
}

bool Script::WaitForStartup(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // The flag is tested before waiting, so a startup recorded earlier returns true at once; it
  // stays set until Reset.
  return startup_recorded_.wait_for(lock, bound, [this] { return startup_seen_; });
}

void Script::FailMethod(const std::wstring& method, HRESULT failure) {
  std::lock_guard lock(mutex_);
  failures_[method] = failure;
}

// A planned failure is used up by one call: after FailMethod(L"Startup", E_FAIL) the next Startup
// fails and the one after it goes ahead.
HRESULT Script::TakeFailure(const std::wstring& method) {
  std::lock_guard lock(mutex_);
  const auto it = failures_.find(method);
  if (it == failures_.end()) return S_OK;
  const HRESULT failure = it->second;
  failures_.erase(it);
  return failure;
}

void Script::RecordWrite(std::wstring line) {
  std::lock_guard lock(mutex_);
  writes_.push_back(std::move(line));
}

std::wstring Script::Writes() {
  std::lock_guard lock(mutex_);
  std::wstring lines;
  for (const std::wstring& line : writes_) lines += line + L"\n";
  return lines;
}

void Script::RecordAbandonedConnections(long count) {
  std::lock_guard lock(mutex_);
  abandoned_connections_ += count;
}

long Script::AbandonedConnections() {
  std::lock_guard lock(mutex_);
  return abandoned_connections_;
}

void Script::RecordForeignRelease() {
  std::lock_guard lock(mutex_);
  ++foreign_releases_;
}

long Script::ForeignReleases() {
  std::lock_guard lock(mutex_);
  return foreign_releases_;
}

long Script::Register(Component* component) {
  std::lock_guard lock(mutex_);
  live_.emplace(++created_, component);
  return created_;
}

void Script::Unregister(long number) {
  std::lock_guard lock(mutex_);
  live_.erase(number);
}

long Script::LatestComponent() {
  std::lock_guard lock(mutex_);
  // If the newest component is gone the answer is 0, even while older ones live.
  return live_.contains(created_) ? created_ : 0;
}

bool Script::Fire(Firing firing, long count) {
  std::lock_guard lock(mutex_);  // the choice and the post under one lock
  return PostLocked(created_, std::move(firing), count);  // false once it is gone
}

bool Script::FireAt(long number, Firing firing, long count) {
  std::lock_guard lock(mutex_);
  return PostLocked(number, std::move(firing), count);
}

bool Script::PostLocked(long number, Firing firing, long count) {
  // The lock keeps the component alive while posting: it unregisters
  // under it before it goes.
  const auto found = live_.find(number);
  if (found == live_.end()) return false;
  // Post takes the component's queue lock inside this one, so code holding posted_mutex_ must not
  // call the script.
  found->second->Post(std::move(firing), count);
  return true;
}

}  // namespace cqgcel
