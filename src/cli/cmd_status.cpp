#include "cli/console.hpp"
#include "cli/handlers.hpp"

namespace vellix::cli {

void run_status(const StatusArgs& args) {
  (void)args;
  error_line("`status` is not available in this build yet");
  exit_with(1);
}

}  // namespace vellix::cli
