#include "cli/console.hpp"
#include "cli/handlers.hpp"

namespace vellix::cli {

void run_config() {

  error_line("`config` is not available in this build yet");
  exit_with(1);
}

}  // namespace vellix::cli
