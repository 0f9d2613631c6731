// SPDX-License-Identifier: Apache-2.0
#include "census.h"

#include <dirent.h>

#include <string_view>
#include <thread>

namespace reliability {
namespace {

// Entries of a /proc directory other than "." and "..", or 0 when it cannot
// be read (which no test then mistakes for a match: its baseline was not 0).
size_t count_entries(const char* path) {
  DIR* dir = ::opendir(path);
  if (!dir) return 0;
  size_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") ++n;
  }
  ::closedir(dir);
  return n;
}

}  // namespace

Census take_census() {
  // The directory stream of /proc/self/fd holds one descriptor of its own.
  return {count_entries("/proc/self/task"), count_entries("/proc/self/fd") - 1};
}

bool settles_to(const Census& baseline, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (take_census() == baseline) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::ostream& operator<<(std::ostream& os, const Census& census) {
  return os << census.threads << " threads, " << census.fds << " descriptors";
}

}  // namespace reliability
