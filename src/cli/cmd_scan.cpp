#include <string>

#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "cli/args.hpp"
#include "cli/catalogue_page.hpp"
#include "cli/check_lines.hpp"
#include "cli/console.hpp"
#include "cli/planned_scan.hpp"
#include "cli/render_lines.hpp"
#include "library/render_chip.hpp"

namespace vellix::cli {

void run_scan(const Cli& cli) {
  const bool catalogue = cli.value("catalogue") == "set";
  const bool check = !cli.value("check").empty();
  if (!cli.value("changed").empty() || !cli.value("dry_run").empty() ||
      !cli.value("json").empty()) {
    if (check || catalogue) {
      error_line("scan --check and --catalogue do not combine with --changed, --dry-run or --json");
      exit_with(2);
    }
    run_planned_scan(cli);
    return;
  }
  // The list is fixed before the first render: markers that change while
  // chips render do not change this run.
  auto pending = chip::pending_chips([] { return chip::library_root(); });
  if (!pending) {
    error_line("scan failed: " + pending.error().message());
    exit_with(1);
  }
  if (pending->empty()) {
    ok_line("no chips with .thumb-pending markers — nothing to do");
    if (catalogue && !write_catalogue_page("")) exit_with(1);
    return;
  }
  const library::RenderSink lines = console_render_lines();
  std::size_t processed = 0;
  bool findings = false;
  for (const std::string& mpn : *pending) {
    // A chip that is gone or fails outright keeps its marker for the next
    // scan; the driver has already printed its lines, and the scan says
    // nothing more.
    if (auto opened = chip::open_chip(mpn)) {
      (void)library::render_chip(*opened, chip::KindSet::all(), lines);
    }
    ++processed;
    // A chip that cannot be checked has had its say in the check's own line;
    // the scan's status stays about rendering and findings.
    if (check) findings = check_and_print(mpn) == CheckOutcome::findings || findings;
  }
  ok_line("processed " + std::to_string(processed) + " pending chip(s)");
  if (catalogue && !write_catalogue_page("")) exit_with(1);
  if (findings) exit_with(3);
}

}  // namespace vellix::cli
