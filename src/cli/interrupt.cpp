#include "cli/interrupt.hpp"

#include <signal.h>

#include <atomic>

namespace vellix::cli {
namespace {

std::atomic<bool> interrupted{false};
struct sigaction earlier {};

void on_interrupt(int) {
  interrupted.store(true);
  // The next Ctrl-C goes to the earlier handling (sigaction is async-signal-safe).
  ::sigaction(SIGINT, &earlier, nullptr);
}

}  // namespace

GracefulInterrupt::GracefulInterrupt() {
  struct sigaction action {};
  action.sa_handler = &on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &earlier);
}

GracefulInterrupt::~GracefulInterrupt() { ::sigaction(SIGINT, &earlier, nullptr); }

bool GracefulInterrupt::requested() { return interrupted.load(); }

}  // namespace vellix::cli
