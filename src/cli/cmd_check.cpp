/*
 * Checks the chips named on the command line, or the whole library when none is named, and reports
 * them as lines or as one JSON object. Both forms feed the same two flags, from which the exit
 * status is worked out after the last chip, so one bad chip does not stop the rest.
 */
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
  // The flags only ever go from false to true, so a later clean chip cannot hide an earlier
  // problem.
  auto tally = [&](CheckOutcome outcome) {
    unreadable = unreadable || outcome == CheckOutcome::unreadable;
    findings = findings || outcome == CheckOutcome::findings;
  };
  if (!cli.value("json").empty()) {
    // One line, members in name order, as the `once` report is written;
    // sent chip by chip, so that only the names are held.
    JsonStream out;
    // The members before and after "chips", as compact_json writes them.
    const std::string before = manifest::compact_json({{"checked", mpns.size()}});
    // The closing brace is cut off to keep the object open: for two chips, `{"checked":2}` becomes
    // `{"checked":2,"chips":[`.
    out.put(before.substr(0, before.size() - 1) + ",\"chips\":[");
    std::size_t finding_count = 0, error_count = 0;
    for (std::size_t i = 0; i < mpns.size(); ++i) {
      nlohmann::ordered_json entry;
      const CheckOutcome outcome = check_to_json(mpns[i], entry);
      tally(outcome);
      if (outcome == CheckOutcome::unreadable) ++error_count;
      // An unreadable chip's entry has no findings member; asking first also keeps operator[] from
      // adding a null one.
      if (entry.contains("findings")) finding_count += entry["findings"].size();
      if (i > 0) out.put(",");
      // The entry keeps its members in insertion order; converting it to plain json sorts them by
      // name.
      out.put(manifest::compact_json(nlohmann::json(entry)));
    }
    const std::string after =
        manifest::compact_json({{"errors", error_count}, {"findings", finding_count}, {"schema", json_schema}});
    // The opening brace is dropped here, so these members continue the object begun above:
    // `],"errors":0,...}`.
    out.put("]," + after.substr(1));
    out.end();
  } else {
    for (const std::string& mpn : mpns) tally(check_and_print(mpn));
  }
  const int status = check_status(unreadable, findings);
  if (status != 0) exit_with(status);
}

}  // namespace vellix::cli
