#pragma once
// Every line vellix prints goes through these helpers: colour on a terminal,
// plain text (escapes removed) everywhere else.

#include <string>
#include <string_view>

namespace vellix::cli {

namespace ansi {
inline constexpr const char* green = "\x1b[32m";
inline constexpr const char* red = "\x1b[31m";
inline constexpr const char* yellow = "\x1b[33m";
inline constexpr const char* cyan = "\x1b[36m";
inline constexpr const char* bold = "\x1b[1m";
inline constexpr const char* dim = "\x1b[2m";
inline constexpr const char* reset = "\x1b[0m";
}  // namespace ansi

void ok_line(std::string_view message);     // standard output, "OK:"
void warn_line(std::string_view message);   // standard error, "WARN:"
void error_line(std::string_view message);  // standard error, "ERROR:"
void hint_line(std::string_view message);   // standard error, "Hint:"
void plain_line(std::string_view message);  // standard output, no prefix

// Drops CSI sequences (ESC '[' ... up to the first ASCII letter); a lone ESC stays.
std::string strip_ansi(std::string_view message);

// Writes raw bytes to standard output (documents such as the `once` report).
void write_stdout(std::string_view bytes);
// The same on standard error (an outside program's captured diagnostics).
void write_stderr(std::string_view bytes);

// True when standard output is a terminal: a person is reading it.
bool stdout_is_terminal();
// A terminal on standard output, and no NO_COLOR asking for plain lines.
bool stdout_wants_colour();

// For `--json`: from here on standard output is standard error, for our own
// lines and for every child program's, and only write_json_line reaches the
// real standard output. False when the descriptors cannot be rearranged.
bool begin_json_output();
// One JSON document (no line feed inside) and a line feed, on the real
// standard output.
void write_json_line(std::string_view document);

// One JSON document written piece by piece as it is made (a listing of the
// whole library): the same bytes as write_json_line of the whole, sent on in
// blocks, so neither memory nor the wait for the first byte grows with it.
class JsonStream {
 public:
  void put(std::string_view piece);
  // The rest, and the line feed.
  void end();

 private:
  static constexpr std::size_t flush_at = 16 * 1024;
  std::string buffer_;
};

// Ends the process with `status`; everything printed so far is flushed. A
// failed write to standard output (a full disk, a closed stream) is told on
// standard error and turns a status of 0 into 1.
[[noreturn]] void exit_with(int status);

// Makes standard output line-buffered and holds closed standard streams
// open on /dev/null; called once at start-up.
void init_console();

}  // namespace vellix::cli
