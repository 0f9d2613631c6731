#include "print_line.h"

#include <cstdio>
#include <string>

namespace quayside {

void print_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  // stdio locks the stream for the duration of one call, so one fwrite keeps
  // the line whole against writers on other threads.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quayside
