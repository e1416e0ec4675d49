#pragma once
// Starting outside programs: found through PATH as execvp does, arguments
// passed one by one (never through a shell). Several threads may each run
// their own child at the same time. Each child
// leads a process group of its own, so that it can be ended with everything
// it started: at its time limit, when it exits leaving helpers behind, and
// when vellix itself is interrupted.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/error.hpp"

namespace vellix::tools {

struct ToolRun {
  std::string program;                 // bare name, looked up on PATH
  std::vector<std::string> arguments;  // each handed over byte for byte
  // How long the child may run; zero means export_time_limit().
  std::chrono::seconds time_limit{0};
};

// $VELLIX_TOOL_TIMEOUT (whole seconds, at least 1) or 600: for exports.
std::chrono::seconds export_time_limit();
// $VELLIX_PROBE_TIMEOUT (whole seconds, at least 1) or 30: for health probes.
std::chrono::seconds probe_time_limit();

// A child's wait status.
struct ExitStatus {
  int raw = 0;
  // Set when the child reached its time limit and was ended; `raw` then
  // holds the signal that ended it.
  std::optional<std::chrono::seconds> timed_out_after;
  // Exited normally with code 0; a non-zero code or a signal is not success.
  bool success() const;
  std::optional<int> exit_code() const;
  std::optional<int> signal() const;
};

struct ToolOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs with the program's own standard streams and waits. The only error is a
// start failure, returned as the operating-system error itself. While a
// ChildOutputCapture lives on the calling thread, the child gets an empty
// standard input instead and its output is collected there.
Result<ExitStatus> run_attached(const ToolRun& run);

// What the children of one thread printed while their output was captured.
struct ChildOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Several renders running at once cannot share the terminal: for as long as
// this lives, run_attached on this thread appends its children's output to
// `into` instead of letting them write to ours.
class ChildOutputCapture {
 public:
  explicit ChildOutputCapture(ChildOutput& into);
  ~ChildOutputCapture();
  ChildOutputCapture(const ChildOutputCapture&) = delete;
  ChildOutputCapture& operator=(const ChildOutputCapture&) = delete;

 private:
  ChildOutput* previous_;
};

// "{program} timed out after {N} s".
std::string timed_out_message(const ToolRun& run, const ExitStatus& status);

// Runs with an empty standard input, captures both output streams (drained
// together, so a chatty child cannot deadlock on a full pipe; only the last
// max_captured_tail bytes of each are kept), waits for the child itself, not
// for whatever it left holding the pipes.
Result<ToolOutput> run_captured(const ToolRun& run);

// The same, but the child's standard output goes to a new owner-only file at
// `stdout_file` (an entry already there, even a link, makes the start fail)
// instead of memory: for output too large to hold. Its standard error is
// captured as above.
Result<ToolOutput> run_to_file(const ToolRun& run, const std::string& stdout_file);

}  // namespace vellix::tools
