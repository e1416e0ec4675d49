#include <nlohmann/json.hpp>

#include "cli/check_lines.hpp"
#include "cli/console.hpp"
#include "cli/inspect.hpp"
#include "cli/machine_reports.hpp"
#include "cli/args.hpp"
#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "manifest/json_writer.hpp"

namespace vellix::cli {

void run_check(const Cli& cli) {
  std::vector<std::string> mpns = cli.list("mpn");
  if (mpns.empty()) {
    const auto root = chip::library_root();
    (void)warn_library_root(root);
    auto chips = chip::list_chips(root);
    if (!chips) {
      error_line("check failed: cannot list " + root.string() + ": " + chips.error().message());
      exit_with(1);
    }
    mpns = std::move(chips).value();
  }

  bool unreadable = false;
  bool findings = false;
  auto tally = [&](CheckOutcome outcome) {
    unreadable = unreadable || outcome == CheckOutcome::unreadable;
    findings = findings || outcome == CheckOutcome::findings;
  };
  if (!cli.value("json").empty()) {
    nlohmann::ordered_json doc;
    doc["chips"] = nlohmann::ordered_json::array();
    std::size_t finding_count = 0, error_count = 0;
    for (const std::string& mpn : mpns) {
      nlohmann::ordered_json entry;
      const CheckOutcome outcome = check_to_json(mpn, entry);
      tally(outcome);
      if (outcome == CheckOutcome::unreadable) ++error_count;
      if (entry.contains("findings")) finding_count += entry["findings"].size();
      doc["chips"].push_back(std::move(entry));
    }
    doc["checked"] = mpns.size();
    doc["findings"] = finding_count;
    doc["errors"] = error_count;
    doc["schema"] = json_schema;
    // One line, members in name order, as the `once` report is written.
    write_stdout(manifest::compact_json(nlohmann::json(doc)) + "\n");
  } else {
    for (const std::string& mpn : mpns) tally(check_and_print(mpn));
  }
  const int status = check_status(unreadable, findings);
  if (status != 0) exit_with(status);
}

}  // namespace vellix::cli
