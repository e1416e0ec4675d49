#include <curl/curl.h>

#include "cli/command_tree.hpp"
#include "cli/console.hpp"
#include "tools/cleanup.hpp"

int main(int argc, char** argv) {
  vellix::cli::init_console();
  vellix::tools::install_signal_cleanup();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto parsed = vellix::cli::parse_command_line(argc, argv);
  if (!parsed.cli) vellix::cli::exit_with(parsed.status);
  parsed.cli->run(*parsed.cli);
  vellix::cli::exit_with(0);
}
