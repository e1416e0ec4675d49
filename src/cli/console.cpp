#include "cli/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tools/utf8.hpp"

namespace vellix::cli {
namespace {

// A report that does not arrive must not end in success: the first failed
// write to standard output is remembered and decides the exit status.
bool stdout_closed_at_start = false;
int stdout_error = 0;

void note_stdout(bool written) {
  if (stdout_error != 0) return;
  if (stdout_closed_at_start) {
    stdout_error = EBADF;
  } else if (!written) {
    stdout_error = errno != 0 ? errno : EIO;
  }
}

// fwrite and fflush, telling whether both went through.
bool put(std::FILE* stream, std::string_view bytes) {
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  return std::fflush(stream) == 0 && written;
}

// Set once by begin_json_output, before any thread starts: from then on
// standard output is standard error.
bool stdout_is_stderr = false;
int json_fd = -1;

// Asked once per stream, then remembered for the life of the process (the
// first question may come from any thread).
bool is_terminal(int fd) {
  static const bool out_tty = ::isatty(STDOUT_FILENO) == 1;
  static const bool err_tty = ::isatty(STDERR_FILENO) == 1;
  return fd == STDOUT_FILENO && !stdout_is_stderr ? out_tty : err_tty;
}

// A person at a terminal who set NO_COLOR (to anything but the empty text)
// asked for plain lines; everywhere else the terminal test alone decides.
bool colour_wanted(int fd) {
  static const bool no_color = [] {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
  }();
  return is_terminal(fd) && !no_color;
}

// Our own colour sequences, the only escape sequences a line may carry.
constexpr std::string_view own_sequences[] = {ansi::green, ansi::red,  ansi::yellow, ansi::cyan,
                                              ansi::bold,  ansi::dim, ansi::reset};

// The message as it may reach the reader: our colours kept (or dropped for
// plain lines), every other control character escaped, since messages carry
// text from sources (pad numbers, names, a program's or the service's words).
std::string terminal_text(std::string_view message, bool colour) {
  std::string out;
  out.reserve(message.size());
  std::size_t from = 0;
  std::size_t at = 0;
  while ((at = message.find('\x1b', at)) != std::string_view::npos) {
    std::string_view own;
    for (const std::string_view seq : own_sequences) {
      if (message.substr(at, seq.size()) == seq) own = seq;
    }
    if (own.empty()) {
      ++at;
      continue;
    }
    out += tools::escape_controls(message.substr(from, at - from));
    if (colour) out.append(own);
    at += own.size();
    from = at;
  }
  out += tools::escape_controls(message.substr(from));
  return out;
}

void emit(std::FILE* stream, int fd, std::string_view coloured_prefix,
          std::string_view plain_prefix, std::string_view message) {
  std::string line;
  const bool colour = colour_wanted(fd);
  line.append(colour ? coloured_prefix : plain_prefix);
  line.append(terminal_text(message, colour));
  line.push_back('\n');
  const bool written = put(stream, line);
  if (stream == stdout) note_stdout(written);
}

std::string prefix(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) s += p;
  return s;
}

}  // namespace

void init_console() {
  // A standard stream closed by the caller would hand its number to the
  // next file opened, and our lines would land in a library file. Each one
  // is held open on /dev/null instead; a closed standard output is still a
  // failure once something is written to it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDWR);
    if (held != fd && held >= 0) ::close(held);
    if (fd == STDOUT_FILENO) stdout_closed_at_start = true;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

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

void write_stdout(std::string_view bytes) { note_stdout(put(stdout, bytes)); }

bool stdout_is_terminal() { return is_terminal(STDOUT_FILENO); }
bool stdout_wants_colour() { return colour_wanted(STDOUT_FILENO); }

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
  stdout_is_stderr = true;
  return true;
}

namespace {

// Every byte of a JSON document goes out through here, unbuffered, to the
// real standard output.
void write_json_bytes(std::string_view bytes) {
  const int fd = json_fd >= 0 ? json_fd : STDOUT_FILENO;
  if (json_fd < 0) std::fflush(stdout);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      note_stdout(false);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  note_stdout(true);
}

}  // namespace

void write_json_line(std::string_view document) {
  std::string line(document);
  line.push_back('\n');
  write_json_bytes(line);
}

void JsonStream::put(std::string_view piece) {
  buffer_ += piece;
  if (buffer_.size() >= flush_at) {
    write_json_bytes(buffer_);
    buffer_.clear();
  }
}

void JsonStream::end() {
  buffer_.push_back('\n');
  write_json_bytes(buffer_);
  buffer_.clear();
}

void write_stderr(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

void exit_with(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) note_stdout(false);
  if (stdout_error != 0) {
    error_line(std::string("cannot write to standard output: ") + std::strerror(stdout_error));
    if (status == 0) status = 1;
  }
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace vellix::cli
