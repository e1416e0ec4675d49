#include "cli/console.hpp"
#include "cli/handlers.hpp"

namespace vellix::cli {

void run_rerender(const RerenderArgs& args) {
  (void)args;
  error_line("`rerender` is not available in this build yet");
  exit_with(1);
}

}  // namespace vellix::cli
