#pragma once
// Starting outside programs: found through PATH as execvp does, arguments
// passed one by one (never through a shell). Several threads may each run
// their own child at the same time.

#include <optional>
#include <string>
#include <vector>

#include "tools/error.hpp"

namespace vellix::tools {

struct ToolRun {
  std::string program;                 // bare name, looked up on PATH
  std::vector<std::string> arguments;  // each handed over byte for byte
};

// A child's wait status.
struct ExitStatus {
  int raw = 0;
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

// Runs with an empty standard input, captures both output streams in full
// (drained together, so a chatty child cannot deadlock on a full pipe), waits.
Result<ToolOutput> run_captured(const ToolRun& run);

}  // namespace vellix::tools
