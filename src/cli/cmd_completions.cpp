#include "cli/console.hpp"
#include "cli/handlers.hpp"

namespace vellix::cli {

void run_completions(const CompletionsArgs& args) {
  (void)args;
  error_line("`completions` is not available in this build yet");
  exit_with(1);
}

}  // namespace vellix::cli
