/*
 * Installs the shell completions alone, or together with the skill file fetched from a chosen
 * address. Progress lines are printed through a callback as steps finish, so an aborted run still
 * shows how far it got.
 */
#include <cstdlib>
#include <string>

#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/install.hpp"

namespace vellix::cli {

void run_install(const Cli& cli) {
  // The second value is true when bash completion was not found.
  const CompletionPlacement placement{user_completion_dir(home_directory()),
                                      !bash_completion_installed()};
  // Returns before an address is chosen, so a bad address setting cannot fail this mode.
  if (!cli.value("completions-only").empty()) {
    install_completions(home_directory(), placement, ok_line);
    plain_line("");
    ok_line("vellix completions installed. Run `vellix install` to fetch SKILL.md.");
    return;
  }
  // A null pointer when the variable is unset. The temporary string lives until the whole call
  // ends, so its characters stay valid.
  auto url = choose_skill_url(std::getenv(std::string(skill_url_variable).c_str()));
  if (!url) {
    error_line("install aborted \u2014 " + url.error().message());
    exit_with(2);
  }
  // Each OK line is printed as its step completes, before the next one runs.
  auto installed = install_into(*url, home_directory(), ok_line, skill_timeout, placement);
  if (!installed) {
    error_line("install aborted \u2014 " + installed.error().message());
    hint_line("SKILL.md is fetched from the wiki at install time (no embedded fallback).");
    hint_line("Check connectivity to " + url_host(*url) + " and retry `vellix install`.");
    exit_with(2);
  }
  plain_line("");
  ok_line("vellix installed. Try `vellix health`.");
}

}  // namespace vellix::cli
