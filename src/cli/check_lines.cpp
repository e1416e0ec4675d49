/*
 * Opens and checks one chip, then turns that single result into terminal lines, a JSON entry or
 * both. The two public functions share the steps that obtain the result and fill the entry, so a
 * chip gets the same outcome whichever form is asked for. That outcome is what a caller collects
 * over its chips and folds into one exit status.
 */
#include "cli/check_lines.hpp"

#include <nlohmann/json.hpp>

#include "cli/console.hpp"
#include "cli/machine_reports.hpp"
#include "cli/suggest.hpp"
#include "library/check_chip.hpp"
#include "chip/layout.hpp"

namespace vellix::cli {

namespace {

// The chip's check, or the one message saying why it could not be done.
tools::Result<library::ChipCheck> run(const std::string& mpn) {
  auto opened = chip::open_chip(mpn);
  if (!opened) return std::move(opened).error();
  auto checked = library::check_chip(*opened);
  if (!checked) return std::move(checked).error();
  // A fit error makes the whole check fail, so a successful result never carries one and callers
  // need only test the result itself.
  if (checked->fit_error) return *checked->fit_error;
  return checked;
}

}  // namespace

namespace {

// Replaces whatever the entry held. A failure leaves just the chip's name and its error, without a
// findings member; a success is the report plus the bare file name of the fit drawing.
CheckOutcome fill_entry(const std::string& mpn, const tools::Result<library::ChipCheck>& checked,
                        nlohmann::ordered_json& entry) {
  if (!checked) {
    entry = nlohmann::ordered_json::object();
    entry["mpn"] = mpn;
    entry["error"] = checked.error().message();
    entry["failure"] = error_object("chip", checked.error());
    return CheckOutcome::unreadable;
  }
  entry = check::to_json(checked->report);
  entry["fit_svg"] = checked->fit_svg.filename().string();
  return checked->report.findings.empty() ? CheckOutcome::agrees : CheckOutcome::findings;
}

}  // namespace

CheckOutcome check_and_print(const std::string& mpn, nlohmann::ordered_json* entry) {
  auto checked = run(mpn);
  // Filled before the early return below, so an unreadable chip gets its entry too. The outcome is
  // dropped because the code below reaches the same one.
  if (entry != nullptr) (void)fill_entry(mpn, checked, *entry);
  if (!checked) {
    error_line("check failed for " + mpn + ": " + checked.error().message());
    // The error does not tell which step failed, so the chip is opened again: the hint is given
    // only when opening itself fails, not when the check does.
    if (!chip::open_chip(mpn)) hint_chip_case(mpn);
    return CheckOutcome::unreadable;
  }
  const check::Report& report = checked->report;
  if (report.findings.empty()) {
    ok_line(mpn + ": " + check::summary(report));
    return CheckOutcome::agrees;
  }
  for (const check::Finding& f : report.findings) warn_line(mpn + ": " + f.message);
  return CheckOutcome::findings;
}

CheckOutcome check_to_json(const std::string& mpn, nlohmann::ordered_json& entry) {
  return fill_entry(mpn, run(mpn), entry);
}

// Unreadable wins over findings: (true, true) gives 1, (false, true) gives 3.
int check_status(bool any_unreadable, bool any_findings) {
  if (any_unreadable) return 1;
  return any_findings ? 3 : 0;
}

}  // namespace vellix::cli
