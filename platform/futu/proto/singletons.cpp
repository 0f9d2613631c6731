// SPDX-License-Identifier: Apache-2.0
// libprotobuf makes some of its process-wide objects on first use: the pool
// of the generated descriptors and the empty set of unknown fields. Its
// guard of that first use is compiled into libprotobuf itself, which
// Debian builds without ThreadSanitizer, so the sanitizer cannot see that
// the thread that made an object happens before the others that use it;
// two SDK threads parsing their first pushes at once then read as a data
// race. Making both while this library loads, before any thread of ours
// can exist, leaves no first use to race on.
//
// libprotobuf also reports what it finds odd in a message (a text that is
// not UTF-8, in a debug build) on standard error, in a form of its own and
// a line for each message. Every message the SDK or the broker cannot use
// already gets one line of ours saying why, so those reports are dropped;
// only a fatal one, which ends the process, is printed, as one of our lines.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>

#include <string>

#include "lines/print_line.h"

namespace {

void report(google::protobuf::LogLevel level, const char* filename, int line,
            const std::string& message) {
  if (level != google::protobuf::LOGLEVEL_FATAL) return;
  lines::print_line("libprotobuf FATAL " + std::string(filename) + ":" + std::to_string(line) +
                    ": " + message);
}

[[maybe_unused]] const bool made_at_load = [] {
  google::protobuf::DescriptorPool::generated_pool();
  google::protobuf::UnknownFieldSet::default_instance();
  google::protobuf::SetLogHandler(report);
  return true;
}();

}  // namespace
