#include "cli/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vellix::cli {
namespace {

std::optional<bool> out_tty;
std::optional<bool> err_tty;
int json_fd = -1;

// Asked once per stream, then remembered for the life of the process.
bool is_terminal(int fd) {
  auto& slot = fd == STDOUT_FILENO ? out_tty : err_tty;
  if (!slot) slot = ::isatty(fd) == 1;
  return *slot;
}

void emit(std::FILE* stream, int fd, std::string_view coloured_prefix,
          std::string_view plain_prefix, std::string_view message) {
  std::string line;
  if (is_terminal(fd)) {
    line.append(coloured_prefix);
    line.append(message);
  } else {
    line.append(plain_prefix);
    line.append(strip_ansi(message));
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

std::string prefix(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) s += p;
  return s;
}

}  // namespace

void init_console() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

void ok_line(std::string_view message) {
  static const std::string p = prefix({ansi::green, ansi::bold, "OK:", ansi::reset, " "});
  emit(stdout, STDOUT_FILENO, p, "OK: ", message);
}

void warn_line(std::string_view message) {
  static const std::string p = prefix({ansi::yellow, ansi::bold, "WARN:", ansi::reset, " "});
  emit(stderr, STDERR_FILENO, p, "WARN: ", message);
}

void error_line(std::string_view message) {
  static const std::string p = prefix({ansi::red, ansi::bold, "ERROR:", ansi::reset, " "});
  emit(stderr, STDERR_FILENO, p, "ERROR: ", message);
}

void hint_line(std::string_view message) {
  static const std::string p = prefix({ansi::dim, "Hint:", ansi::reset, " "});
  emit(stderr, STDERR_FILENO, p, "Hint: ", message);
}

void plain_line(std::string_view message) { emit(stdout, STDOUT_FILENO, "", "", message); }

std::string strip_ansi(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  std::size_t i = 0;
  while (i < message.size()) {
    const char c = message[i];
    if (c == '\x1b' && i + 1 < message.size() && message[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < message.size() &&
             !((message[j] >= 'A' && message[j] <= 'Z') || (message[j] >= 'a' && message[j] <= 'z'))) {
        ++j;
      }
      i = j < message.size() ? j + 1 : message.size();
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

void write_stdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

bool stdout_is_terminal() { return is_terminal(STDOUT_FILENO); }

bool begin_json_output() {
  if (json_fd >= 0) return true;
  std::fflush(nullptr);
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return false;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(saved);
    return false;
  }
  json_fd = saved;
  out_tty.reset();  // standard output now is standard error
  return true;
}

void write_json_line(std::string_view document) {
  std::string line(document);
  line.push_back('\n');
  const int fd = json_fd >= 0 ? json_fd : STDOUT_FILENO;
  if (json_fd < 0) std::fflush(stdout);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed reader: nothing more to tell it
    done += static_cast<std::size_t>(n);
  }
}

void exit_with(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace vellix::cli
