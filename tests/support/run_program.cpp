/*
 * Runs a program as a child process and returns its exit code and everything it wrote to stdout
 * and stderr. The environment and arguments are prepared first, then a channel is opened for each
 * output, the child is forked, and the parent reads both channels to their end before it collects
 * the exit status. Either output can be a pseudo-terminal, for programs that behave differently on
 * one.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vellix::testing {
namespace {

// Starts from the test's own environment and applies the options on top: a value sets or replaces
// a variable, nullopt removes it.
std::vector<std::string> build_env(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// A pipe, or a pseudo-terminal pair when the child should see a terminal.
struct Channel {
  int read_fd = -1;
  int child_fd = -1;
};

Channel open_channel(bool tty) {
  Channel c;
  if (tty) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    c.read_fd = master;
    c.child_fd = slave;
  } else {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    c.read_fd = fds[0];
    c.child_fd = fds[1];
  }
  return c;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options) {
  // The pointer arrays refer into these strings, so the storage must not change once they are
  // filled. All of it is built before fork(), which leaves the child with nothing but system
  // calls, as a process with other threads requires.
  std::vector<std::string> env_storage = build_env(options);
  std::vector<char*> envp;
  for (auto& s : env_storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage;
  argv_storage.push_back(program);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  Channel out = open_channel(options.stdout_is_tty);
  Channel err = open_channel(options.stderr_is_tty);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out.child_fd, 1);
    ::dup2(err.child_fd, 2);
    ::close(out.read_fd);
    ::close(err.read_fd);
    // Exit code 126 means the directory change failed, 127 that execve did. The change comes
    // first, so a relative program path is resolved from the new directory; PATH is not searched.
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out.child_fd);
  ::close(err.child_fd);

  ProgramResult result;
  pollfd fds[2] = {{out.read_fd, POLLIN, 0}, {err.read_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  // Both channels are drained together, since a child blocked on one full pipe would never finish
  // the other. The end is seen only when every holder of the write end has closed it, hence the
  // closes above.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // a pty master reads EIO at hang-up
        ::close(fds[i].fd);
        // poll() skips negative descriptors, so the finished channel stays in its slot while the
        // other is read.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A terminal turns "\n" into "\r\n"; tests compare the program's own bytes.
  for (int i = 0; i < 2; ++i) {
    const bool tty = i == 0 ? options.stdout_is_tty : options.stderr_is_tty;
    if (!tty) continue;
    std::string& s = *sinks[i];
    std::string fixed;
    for (std::size_t k = 0; k < s.size(); ++k) {
      // Drops only a CR directly before an LF: "a\r\nb\r" becomes "a\nb\r".
      if (s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n') continue;
      fixed.push_back(s[k]);
    }
    s = fixed;
  }
  return result;
}

std::string companions_bin() {
  const std::string binary = VELLIX_BINARY;  // <build>/src/vellix
  // The last "/src/" counts, so /src/b/src/vellix gives /src/b.
  const std::string build = binary.substr(0, binary.rfind("/src/"));
  return build + "/companions/bin";
}

// Points HOME and the KiCad configuration into dir and unsets the XDG variables, which could
// otherwise lead back to the user's own files. Only home is created here.
std::map<std::string, std::optional<std::string>> private_kicad_env(const std::string& dir) {
  std::filesystem::create_directories(dir + "/home");
  return {{"HOME", dir + "/home"},
          {"KICAD_CONFIG_HOME", dir + "/kicad-config"},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_DATA_HOME", std::nullopt}};
}

bool real_kicad_cli_installed() { return ::access("/usr/bin/kicad-cli", X_OK) == 0; }

ProgramResult run_vellix(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(VELLIX_BINARY, args, options);
}

}  // namespace vellix::testing
