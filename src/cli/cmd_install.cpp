#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/install.hpp"
#include "tools/build_config.hpp"

namespace vellix::cli {

void run_install(const Cli&) {
  const std::string url = tools::build::skill_url;
  // Each OK line is printed as its step completes, before the next one runs.
  auto installed = install_into(url, home_directory(), ok_line);
  if (!installed) {
    error_line("install aborted \u2014 " + installed.error().message());
    hint_line("SKILL.md is fetched from the wiki at install time (no embedded fallback).");
    hint_line("Check connectivity to " + url_host(url) + " and retry `vellix install`.");
    exit_with(2);
  }
  plain_line("");
  ok_line("vellix installed. Try `vellix health`.");
}

}  // namespace vellix::cli
