// SPDX-License-Identifier: Apache-2.0
// Move-only owner of a Win32 handle (an event object, for instance).
#ifndef WHEELHOUSE_UNIQUE_HANDLE_H_
#define WHEELHOUSE_UNIQUE_HANDLE_H_

#include <windows.h>

#include <utility>

namespace cqg {

// Closes the handle it holds exactly once: a move or Reset leaves null behind, and null is the
// only value that counts as holding nothing.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE owned) : handle_(owned) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    // Without this test a self-move would close the handle and leave the owner empty.
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  void Reset() {
    // The member is null before CloseHandle runs, so a second Reset does nothing.
    if (HANDLE old = std::exchange(handle_, nullptr)) CloseHandle(old);
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace cqg

#endif  // WHEELHOUSE_UNIQUE_HANDLE_H_
