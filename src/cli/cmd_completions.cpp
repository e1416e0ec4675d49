#include "cli/args.hpp"
#include "cli/completions.hpp"
#include "cli/console.hpp"

namespace vellix::cli {

void run_completions(const Cli& cli) {
  // A document, not a message: written as is, never through the line helpers.
  write_stdout(completion_script(completion_shell(cli.value("shell"))));
}

}  // namespace vellix::cli
