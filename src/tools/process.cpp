#include "tools/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tools/cleanup.hpp"
#include "tools/limits.hpp"

extern char** environ;

namespace vellix::tools {
namespace {

std::vector<char*> make_argv(const ToolRun& run, std::vector<std::string>& storage) {
  storage.clear();
  storage.reserve(run.arguments.size() + 1);
  storage.push_back(run.program);
  for (const auto& a : run.arguments) storage.push_back(a);
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

ExitStatus wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitStatus{status, std::nullopt};
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds tick{20};
// How long a child has to end after SIGTERM before it is killed.
constexpr std::chrono::milliseconds grace{2000};

std::chrono::seconds limit_from_env(const char* name, std::chrono::seconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  // Ten years is as good as never; anything unreadable keeps the default.
  if (*end != '\0' || errno != 0 || n < 1 || n > 315360000LL) return fallback;
  return std::chrono::seconds(n);
}

// Exited (or gone), without reaping it: while it stays a zombie its id and
// its group id cannot be taken by another process.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

// A descriptor that becomes readable when the child exits, so waiting for
// the end costs no polling delay; -1 where the kernel has no pidfd, and the
// waits fall back to short ticks.
class ExitWatch {
 public:
  // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without
  // C linkage, so C++ cannot link against it.
  explicit ExitWatch(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~ExitWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  int fd() const { return fd_; }
  // How long one wait may last: up to `left` when the exit wakes it, else a tick.
  std::chrono::milliseconds step(std::chrono::milliseconds left) const;

 private:
  int fd_;
};

void pause_for(std::chrono::milliseconds d) {
  if (d <= std::chrono::milliseconds::zero()) return;
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(d.count() / 1000);
  ts.tv_nsec = static_cast<long>(d.count() % 1000) * 1000000L;
  ::nanosleep(&ts, nullptr);
}

std::chrono::milliseconds ExitWatch::step(std::chrono::milliseconds left) const {
  // A second at most, so a missed wake-up can never stretch past the limit by much.
  const std::chrono::milliseconds most = fd_ >= 0 ? std::chrono::milliseconds(1000) : tick;
  return std::max(std::chrono::milliseconds(1), std::min(most, left));
}

// Sleeps until the child exits or `d` has passed.
void wait_exit(const ExitWatch& watch, std::chrono::milliseconds d) {
  if (watch.fd() < 0) {
    pause_for(d);
    return;
  }
  pollfd fd{watch.fd(), POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(d.count()));
}

// The time limit is reached: the whole group is asked to stop, then made to.
void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto until = Clock::now() + grace;
  while (!has_exited(pid) && Clock::now() < until) pause_for(tick);
}

// The child has exited or been ended: whatever it left running in its group
// goes with it, then it is reaped.
ExitStatus reap(pid_t pid, std::optional<std::chrono::seconds> timed_out) {
  ::kill(-pid, SIGKILL);
  ExitStatus status = wait_child(pid);
  set_running_child_group(0);
  status.timed_out_after = timed_out;
  return status;
}

// posix_spawnp into a new process group, with the signal mask of a fresh
// process; the group is registered for interrupt cleanup before an interrupt
// can be handled.
int spawn(pid_t& pid, const ToolRun& run, char* const* argv,
          const posix_spawn_file_actions_t* actions) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigset_t interrupts;
  sigset_t previous;
  sigemptyset(&interrupts);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  // Halted between the start and the registration, a child would outlive the cleanup.
  block_halt(interrupts);
  // The calling thread's mask only: other threads keep taking signals.
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  const int rc = ::posix_spawnp(&pid, run.program.c_str(), actions, &attr, argv, environ);
  if (rc == 0) set_running_child_group(pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  posix_spawnattr_destroy(&attr);
  return rc;
}

std::chrono::seconds limit_of(const ToolRun& run) {
  return run.time_limit.count() > 0 ? run.time_limit : export_time_limit();
}

void keep_tail(std::string& kept, const char* data, std::size_t n) {
  kept.append(data, n);
  // Trimmed in batches, so the copying stays proportional to what arrives.
  if (kept.size() > 2 * max_captured_tail) kept.erase(0, kept.size() - max_captured_tail);
}

thread_local ChildOutput* capture_target = nullptr;

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

std::chrono::seconds export_time_limit() {
  return limit_from_env("VELLIX_TOOL_TIMEOUT", std::chrono::seconds(600));
}

std::chrono::seconds probe_time_limit() {
  return limit_from_env("VELLIX_PROBE_TIMEOUT", std::chrono::seconds(30));
}

std::string timed_out_message(const ToolRun& run, const ExitStatus& status) {
  const auto after = status.timed_out_after.value_or(limit_of(run));
  return run.program + " timed out after " + std::to_string(after.count()) + " s";
}

bool ExitStatus::success() const {
  return !timed_out_after && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

std::optional<int> ExitStatus::exit_code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

ChildOutputCapture::ChildOutputCapture(ChildOutput& into)
    : previous_(std::exchange(capture_target, &into)) {}

ChildOutputCapture::~ChildOutputCapture() { capture_target = previous_; }

Result<ExitStatus> run_attached(const ToolRun& run) {
  if (ChildOutput* into = capture_target; into != nullptr) {
    auto captured = run_captured(run);
    if (!captured) return std::move(captured).error();
    into->stdout_bytes += captured->stdout_bytes;
    into->stderr_bytes += captured->stderr_bytes;
    return captured->status;
  }
  std::vector<std::string> storage;
  auto argv = make_argv(run, storage);
  // Whatever we printed must reach the terminal before the child's output.
  std::fflush(nullptr);
  pid_t pid = 0;
  const int rc = spawn(pid, run, argv.data(), nullptr);
  if (rc != 0) return ErrorChain::from_errno(rc);
  const ExitWatch watch(pid);
  const std::chrono::seconds limit = limit_of(run);
  const auto deadline = Clock::now() + limit;
  while (!has_exited(pid)) {
    const auto now = Clock::now();
    if (now >= deadline) {
      end_group(pid);
      return reap(pid, limit);
    }
    wait_exit(watch,
              watch.step(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
  }
  return reap(pid, std::nullopt);
}

namespace {
Result<ToolOutput> run_capturing(const ToolRun& run, const std::string* stdout_file);
}  // namespace

Result<ToolOutput> run_captured(const ToolRun& run) { return run_capturing(run, nullptr); }

Result<ToolOutput> run_to_file(const ToolRun& run, const std::string& stdout_file) {
  return run_capturing(run, &stdout_file);
}

namespace {

Result<ToolOutput> run_capturing(const ToolRun& run, const std::string* stdout_file) {
  std::vector<std::string> storage;
  auto argv = make_argv(run, storage);
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return ErrorChain::from_errno(errno);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return ErrorChain::from_errno(err);
  }
  pid_t pid = 0;
  int rc = 0;
  {
    FileActions actions;
    posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_file == nullptr) {
      posix_spawn_file_actions_adddup2(&actions.fa, out_pipe[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions.fa, 1, stdout_file->c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    }
    posix_spawn_file_actions_adddup2(&actions.fa, err_pipe[1], 2);
    std::fflush(nullptr);
    rc = spawn(pid, run, argv.data(), &actions.fa);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return ErrorChain::from_errno(rc);
  }
  // Read without blocking: once the child has exited, what is left in the
  // pipes is taken, but a helper it left holding them is not waited for.
  ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);

  const ExitWatch watch(pid);
  ToolOutput out;
  // The third entry wakes the loop the moment the child exits.
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {watch.fd(), POLLIN, 0}};
  std::string* sinks[2] = {&out.stdout_bytes, &out.stderr_bytes};
  char buf[64 * 1024];
  const auto close_stream = [&](int i) {
    ::close(fds[i].fd);
    fds[i].fd = -1;  // poll ignores negative descriptors
  };
  // One read from each stream that has something.
  const auto read_ready = [&] {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        keep_tail(*sinks[i], buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_stream(i);
      }
    }
  };
  // Takes what is left in the pipes, ending each stream once it is empty.
  const auto drain = [&] {
    for (int i = 0; i < 2; ++i) {
      while (fds[i].fd >= 0) {
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          keep_tail(*sinks[i], buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          close_stream(i);
        }
      }
    }
  };

  const std::chrono::seconds limit = limit_of(run);
  const auto deadline = Clock::now() + limit;
  std::optional<std::chrono::seconds> timed_out;
  while (!has_exited(pid)) {
    const auto now = Clock::now();
    if (now >= deadline) {
      end_group(pid);
      timed_out = limit;
      break;
    }
    const auto wait =
        watch.step(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (fds[0].fd < 0 && fds[1].fd < 0) {
      wait_exit(watch, wait);
      continue;
    }
    const int ready = ::poll(fds, 3, static_cast<int>(wait.count()));
    if (ready > 0) read_ready();
  }
  ExitStatus status = reap(pid, timed_out);
  // What the child wrote before it ended is still in the pipes; the group
  // is gone, so nothing refills them.
  drain();
  for (std::string* kept : sinks) {
    if (kept->size() > max_captured_tail) kept->erase(0, kept->size() - max_captured_tail);
  }
  out.status = status;
  return out;
}

}  // namespace

}  // namespace vellix::tools
