#include "cli/completions.hpp"
#include "cli/console.hpp"
#include "cli/handlers.hpp"

namespace vellix::cli {

void run_completions(const CompletionsArgs& args) {
  // A document, not a message: written as is, never through the line helpers.
  write_stdout(completion_script(args.shell));
}

}  // namespace vellix::cli
