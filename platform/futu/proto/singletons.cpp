// SPDX-License-Identifier: Apache-2.0
// libprotobuf makes some of its process-wide objects on first use: the pool
// of the generated descriptors and the empty set of unknown fields. Its
// guard of that first use is compiled into libprotobuf itself, which
// Debian builds without ThreadSanitizer, so the sanitizer cannot see that
// the thread that made an object happens before the others that use it;
// two SDK threads parsing their first pushes at once then read as a data
// race. Making both while this library loads, before any thread of ours
// can exist, leaves no first use to race on.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

namespace {

[[maybe_unused]] const bool made_at_load = [] {
  google::protobuf::DescriptorPool::generated_pool();
  google::protobuf::UnknownFieldSet::default_instance();
  return true;
}();

}  // namespace
