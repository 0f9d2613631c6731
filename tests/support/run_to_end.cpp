// SPDX-License-Identifier: Apache-2.0
#include "run_to_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "child_environment.h"
#include "futu_opend/transport.h"

namespace test_support {
// Spawns the program with standard output and standard error joined on one pipe, then reads until
// the pipe ends or the deadline passes. The two loop exits differ: at the deadline the child is
// killed and `status` stays empty, while at end of file its wait status is kept. Both paths reap
// the child, so no zombie is left.
Finished run_to_end(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& env,
                    std::chrono::seconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  opend::Fd read_end(fds[0]);
  opend::Fd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 stay open across exec, while the pipe's own descriptors close there
  // through O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = sim_broker::child_environment(env);
  auto argp = sim_broker::spawn_pointers(args);
  auto envp = sim_broker::spawn_pointers(envs);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // This process's write end has to go before the loop: while it was open, the read end would not
  // report end of file.
  write_end.reset();
  if (err != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(err));

  Finished finished;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd pfd{read_end.get(), POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the time left is worked out
    // anew.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      finished.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // everyone holding the write end has gone
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed) finished.status = status;
  return finished;
}

}  // namespace test_support
