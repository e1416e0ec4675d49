#include <curl/curl.h>

#include "cli/command_tree.hpp"
#include "cli/console.hpp"

int main(int argc, char** argv) {
  vellix::cli::init_console();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto parsed = vellix::cli::parse_command_line(argc, argv);
  if (!parsed.cli) vellix::cli::exit_with(parsed.status);
  parsed.cli->run(*parsed.cli);
  return 0;
}
