#include "tools/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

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
  return ExitStatus{status};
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

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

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
  const int rc = ::posix_spawnp(&pid, run.program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return ErrorChain::from_errno(rc);
  return wait_child(pid);
}

Result<ToolOutput> run_captured(const ToolRun& run) {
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
    posix_spawn_file_actions_adddup2(&actions.fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions.fa, err_pipe[1], 2);
    std::fflush(nullptr);
    rc = ::posix_spawnp(&pid, run.program.c_str(), &actions.fa, nullptr, argv.data(), environ);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return ErrorChain::from_errno(rc);
  }

  ToolOutput out;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&out.stdout_bytes, &out.stderr_bytes};
  int open_count = 2;
  char buf[64 * 1024];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; stop reading and reap
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  out.status = wait_child(pid);
  return out;
}

}  // namespace vellix::tools
