// SPDX-License-Identifier: Apache-2.0
#include "scale.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace reliability {

bool full_run() {
  const char* value = std::getenv("QUAYSIDE_RELIABILITY_FULL");
  return value && std::string_view(value) == "1";
}

size_t scaled(size_t quick, size_t full) { return full_run() ? full : quick; }

void turn_sdk_request_limits_off() { ::setenv("FUTU_SDK_REQUEST_LIMITS", "off", 1); }

// The file counts pages, so the second number is multiplied by the page size. If the file cannot
// be read, both counts stay 0 and so does the result.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total_pages = 0;
  size_t resident_pages = 0;
  statm >> total_pages >> resident_pages;
  return resident_pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

bool resident_memory_tells_growth() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

}  // namespace reliability
