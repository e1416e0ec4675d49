#pragma once
// Starting outside programs: found through PATH as execvp does, arguments
// passed one by one (never through a shell), one child at a time.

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
// start failure, returned as the operating-system error itself.
Result<ExitStatus> run_attached(const ToolRun& run);

// Runs with an empty standard input, captures both output streams in full
// (drained together, so a chatty child cannot deadlock on a full pipe), waits.
Result<ToolOutput> run_captured(const ToolRun& run);

}  // namespace vellix::tools
