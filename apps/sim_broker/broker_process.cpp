// SPDX-License-Identifier: Apache-2.0
#include "broker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "child_environment.h"

namespace sim_broker {
namespace {

// Forks and execs a program, hands its standard output line by line from a reader thread to
// waiting callers, and stops and reaps it. The constructor returns only once the first line starts
// with this prefix and a port has been read from it. The reader and the callers share lines_ and
// output_closed_ under mu_, and changed_ is signalled after each change. pid_ and reaped_ have no
// lock, so calls that stop or freeze the child must come from one thread at a time.
constexpr std::string_view kListening = "listening on ";

}  // namespace

BrokerProcess::BrokerProcess(Launch launch) : on_line_(std::move(launch.on_line)) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  // The child writes its errno here when it cannot run the program; a
  // successful exec closes it empty.
  int failed[2];
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe: " + std::string(std::strerror(err)));
  }
  std::vector<std::string> argv_texts = {launch.program};
  argv_texts.insert(argv_texts.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_texts = child_environment(launch.env);
  // Built before the fork: allocating in the child could hang on a heap lock that another thread
  // held at that moment.
  std::vector<char*> argv = spawn_pointers(argv_texts), envp = spawn_pointers(env_texts);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // This process has other threads: only async-signal-safe calls until
    // the exec. The broker dies with us, so that a test that crashes
    // leaves no broker behind holding its output open.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    int err = 0;
    if (::dup2(out[1], STDOUT_FILENO) < 0) {
      err = errno;
    } else {
      ::execve(argv[0], argv.data(), envp.data());
      err = errno;
    }
    [[maybe_unused]] ssize_t written = ::write(failed[1], &err, sizeof err);
    ::_exit(127);
  }
  // Saved before the closes, which may change errno. While this process kept a write end open,
  // neither pipe could reach end of file.
  const int fork_errno = errno;
  ::close(out[1]);
  ::close(failed[1]);
  int err = pid_ < 0 ? fork_errno : 0;
  if (pid_ > 0) {
    ssize_t n;
    do {
      n = ::read(failed[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof err)) err = 0;
  }
  ::close(failed[0]);
  if (err != 0) {
    ::close(out[0]);
    // A child whose exec failed must still be waited for, or it stays a zombie.
    if (pid_ > 0) reap(std::chrono::milliseconds(10000));
    throw std::runtime_error("cannot start " + launch.program + ": " + std::strerror(err));
  }
  reader_ = std::thread([this, fd = out[0]] { read_output(fd); });

  std::unique_lock lock(mu_);
  bool ready = changed_.wait_for(lock, launch.start_limit, [this] {
    // A child that exits early closes its output and so ends this wait before start_limit.
    return output_closed_ || (!lines_.empty() && lines_.front().rfind(kListening, 0) == 0);
  });
  std::string first = lines_.empty() ? std::string() : lines_.front();
  lock.unlock();
  size_t colon = first.rfind(':');
  if (ready && first.rfind(kListening, 0) == 0 && colon != std::string::npos) {
    port_ = std::atoi(first.c_str() + colon + 1);
  }
  if (port_ <= 0) {
    terminate(std::chrono::milliseconds(2000));
    throw std::runtime_error(launch.program + " did not start listening" +
                             (first.empty() ? std::string() : ": " + first));
  }
}

BrokerProcess::~BrokerProcess() {
  terminate(std::chrono::milliseconds(5000));
  if (reader_.joinable()) reader_.join();
}

void BrokerProcess::read_output(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A read may end inside a line; the rest stays in pending until its newline arrives.
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Called without mu_ held, so the callback may itself call lines().
      if (on_line_) on_line_(line);
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  output_closed_ = true;
  changed_.notify_all();
}

std::vector<std::string> BrokerProcess::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

bool BrokerProcess::wait_for_line(std::string_view text, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

std::optional<int> BrokerProcess::reap(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // waitpid has no time limit, hence the polling. Once reaped, the pid may belong to another
    // process, so reaped_ bars later signals.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool BrokerProcess::freeze(std::chrono::milliseconds limit) {
  if (reaped_ || pid_ <= 0) return false;
  ::kill(pid_, SIGSTOP);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (r == pid_ && WIFSTOPPED(status)) return true;
    if (r == pid_) {
      reaped_ = true;
      return false;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void BrokerProcess::kill_now() {
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap(std::chrono::milliseconds(10000));
}

std::optional<int> BrokerProcess::terminate(std::chrono::milliseconds limit) {
  if (reaped_ || pid_ <= 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  std::optional<int> status = reap(limit);
  // A frozen child leaves SIGTERM pending and uses up the limit; SIGKILL ends even a stopped
  // process.
  if (!status) kill_now();
  return status;
}

}  // namespace sim_broker
