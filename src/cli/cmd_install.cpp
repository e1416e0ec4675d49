#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "cli/install.hpp"
#include "tools/build_config.hpp"

namespace vellix::cli {

void run_install() {
  const std::string url = tools::build::skill_url;
  auto installed = install_into(url, home_directory());
  if (!installed) {
    error_line("install aborted \u2014 " + installed.error().message());
    hint_line("SKILL.md is fetched from the wiki at install time (no embedded fallback).");
    hint_line("Check connectivity to " + url_host(url) + " and retry `vellix install`.");
    exit_with(2);
  }
  ok_line("skill installed at " + installed->skill_file.string() + " (" +
          std::to_string(installed->skill_bytes) + " bytes from wiki)");
  ok_line("bash completions at " + installed->completion_dir.string() + "/vellix");
  if (installed->hook_appended) {
    ok_line(".bashrc: completion hook appended (open a new shell or `source ~/.bashrc`)");
  }
  plain_line("");
  ok_line("vellix installed. Try `vellix health`.");
}

}  // namespace vellix::cli
