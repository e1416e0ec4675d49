#include "cli/console.hpp"
#include "cli/handlers.hpp"

namespace vellix::cli {

void run_touch_pending(const TouchPendingArgs& args) {
  (void)args;
  error_line("`touch-pending` is not available in this build yet");
  exit_with(1);
}

}  // namespace vellix::cli
