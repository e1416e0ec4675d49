#include "cli/console.hpp"
#include "cli/handlers.hpp"

namespace vellix::cli {

void run_once(const OnceArgs& args) {
  (void)args;
  error_line("`once` is not available in this build yet");
  exit_with(1);
}

}  // namespace vellix::cli
