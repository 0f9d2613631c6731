// SPDX-License-Identifier: Apache-2.0
// futu_probe: a first contact with an OpenD. See --help.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "probe.h"
#include "project_version.h"

int main(int argc, char** argv) {
  if (project_version::print_if_asked(argc, argv, "futu_probe")) return 0;
  auto parsed = probe::parse_probe_options(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<probe::ShowHelp>(parsed)) {
    std::fputs(probe::probe_usage().c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "futu_probe: %s (see --help)\n", error->c_str());
    return 2;
  }
  probe::ProbeOptions& options = std::get<probe::ProbeOptions>(parsed);
  // The SDK's contexts and the probe's own connection use one key file.
  // Set before any thread exists.
  if (options.rsa_key_file) {
    ::setenv(probe::kRsaKeyVariable, options.rsa_key_file->c_str(), 1);
  } else if (const char* file = std::getenv(probe::kRsaKeyVariable); file && *file) {
    options.rsa_key_file = file;
  }
  options.terminal = ::isatty(STDOUT_FILENO) == 1;
  std::optional<std::string> password;
  if (options.unlock) {
    if (const char* env = std::getenv(probe::kPasswordVariable)) password = env;
  }
  return probe::run_probe(options, password, std::cout);
}
