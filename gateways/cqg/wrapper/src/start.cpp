// SPDX-License-Identifier: Apache-2.0
#include <exception>
#include <string>

#include "wheelhouse/trace.h"
#include "wheelhouse/wheelhouse.h"

namespace cqg {

void StartApplication(const Wheelhouse::SinkFactory& sinkType, const ApplicationRun& run,
                      Wheelhouse::ApiConfiguration customConfiguration) {
  Wheelhouse host;
  try {
    CELSinkBase& sink = host.Init(sinkType, std::move(customConfiguration));
    if (!host.ErrorHappened()) run(host, sink);
  } catch (const std::exception& error) {
    Trace(std::string("Exception: ") + error.what());
  } catch (...) {
    // Not an error but a request to stop: shut down, then let it go on.
    host.Shutdown();
    throw;
  }
  host.Shutdown();
}

}  // namespace cqg
