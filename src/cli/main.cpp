#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include "cli/command_tree.hpp"
#include "cli/console.hpp"
#include "tools/cleanup.hpp"

namespace {

// SIGINT, SIGTERM, SIGHUP: the run's child and temporaries go, and the exit
// status tells which signal ended it.
void on_signal(int sig) {
  vellix::tools::clean_up_after_signal();
  ::_exit(128 + sig);
}

void install_signal_handlers() {
  vellix::tools::prepare_signal_cleanup();
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  // While one of them is handled the others wait: the handler never returns.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  vellix::cli::init_console();
  install_signal_handlers();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto parsed = vellix::cli::parse_command_line(argc, argv);
  if (!parsed.cli) vellix::cli::exit_with(parsed.status);
  parsed.cli->run(*parsed.cli);
  vellix::cli::exit_with(0);
}
