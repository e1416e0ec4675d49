// `scan --changed`, `--dry-run` and `--json`: the plain `scan` stays in
// cmd_scan.cpp, untouched by these.

#include <string>
#include <vector>

#include "cli/console.hpp"
#include "cli/planned_scan.hpp"
#include "cli/machine_reports.hpp"
#include "cli/render_lines.hpp"
#include "library/chip_state.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "library/render_chip.hpp"

namespace vellix::cli {
namespace {

// A marked chip, as the plain scan renders it: every kind.
PlannedChip plan_marked(const chip::ChipDir& chip) {
  PlannedChip plan{chip.mpn, chip::KindSet::all(), {}};
  for (chip::Kind k : chip::all_kinds) {
    if (chip.*chip::info(k).source) plan.reasons.emplace_back(chip::info(k).name, "marked pending");
  }
  return plan;
}

// The kinds that are stale, missing or failed, and those without a source
// (the driver records them, so the marker of an incomplete chip stays). A
// chip that is fresh but whose sources were only touched gets its record
// refreshed, so the next run need not read them again.
std::optional<PlannedChip> plan_changed(const chip::ChipDir& chip, bool dry_run) {
  const library::ChipAssessment a = library::assess_chip(chip);
  if (a.prints_moved && !dry_run) (void)library::write_state(chip, a.refreshed);
  PlannedChip plan{chip.mpn, chip::KindSet(), {}};
  for (const auto& k : a.kinds) {
    const auto f = k.verdict.freshness;
    if (f == freshness::Freshness::fresh) continue;
    plan.kinds = plan.kinds.with(k.kind);
    if (f == freshness::Freshness::no_source) continue;
    plan.reasons.emplace_back(chip::info(k.kind).name,
                              std::string(freshness::reason_text(k.verdict.reason)));
  }
  if (plan.reasons.empty()) return std::nullopt;
  return plan;
}

std::string plan_text(const PlannedChip& plan) {
  std::string text = std::string(ansi::cyan) + plan.mpn + ansi::reset + " ";
  if (plan.reasons.empty()) return text + "(no sources: nothing to render)";
  for (std::size_t i = 0; i < plan.reasons.size(); ++i) {
    if (i > 0) text += ", ";
    text += plan.reasons[i].first + " (" + plan.reasons[i].second + ")";
  }
  return text;
}

}  // namespace

void run_planned_scan(const Cli& cli) {
  struct {
    bool changed, dry_run, json;
  } const args{!cli.value("changed").empty(), !cli.value("dry_run").empty(),
               !cli.value("json").empty()};
  if (args.json && !begin_json_output()) {
    error_line("scan failed: cannot set standard output aside");
    exit_with(1);
  }
  // As in the plain scan, the list is fixed before anything renders.
  std::vector<PlannedChip> plans;
  if (args.changed) {
    const auto root = chip::library_root();
    std::error_code ec;
    if (std::filesystem::exists(root, ec)) {
      auto chips = chip::list_chips(root);
      if (!chips) {
        error_line("scan failed: " + chips.error().message());
        exit_with(1);
      }
      for (const std::string& mpn : *chips) {
        auto chip = chip::open_chip(mpn);
        if (!chip) continue;
        if (auto plan = plan_changed(*chip, args.dry_run)) plans.push_back(std::move(*plan));
      }
    }
  } else {
    auto pending = chip::pending_chips([] { return chip::library_root(); });
    if (!pending) {
      error_line("scan failed: " + pending.error().message());
      exit_with(1);
    }
    for (const std::string& mpn : *pending) {
      auto chip = chip::open_chip(mpn);
      plans.push_back(chip ? plan_marked(*chip) : PlannedChip{mpn, chip::KindSet::all(), {}});
    }
  }

  if (args.dry_run) {
    for (const auto& plan : plans) {
      if (args.json) {
        write_json_line(scan_plan_line(plan));
      } else {
        plain_line(plan_text(plan));
      }
    }
    if (args.json) {
      write_json_line(scan_summary_line(plans.size(), 0, true));
    } else if (plans.empty()) {
      ok_line("nothing would be rendered");
    } else {
      ok_line("would render " + std::to_string(plans.size()) + " chip(s); nothing rendered");
    }
    return;
  }

  const library::RenderSink lines = console_render_lines();
  std::size_t failed = 0;
  for (const auto& plan : plans) {
    auto outcome = [&]() -> tools::Result<library::RenderOutcome> {
      auto opened = chip::open_chip(plan.mpn);
      if (!opened) return std::move(opened).error();
      return library::render_chip(*opened, plan.kinds, lines);
    }();
    bool ok = outcome.ok();
    if (ok) {
      for (const auto& f : outcome->failures) ok = ok && f.no_source;
    }
    if (!ok) ++failed;
    if (args.json) write_json_line(scan_chip_line(plan, outcome));
  }
  if (args.json) {
    write_json_line(scan_summary_line(plans.size(), failed, false));
  } else if (plans.empty()) {
    ok_line(args.changed ? "every chip is fresh — nothing to do"
                         : "no chips with .thumb-pending markers — nothing to do");
  } else {
    ok_line("processed " + std::to_string(plans.size()) +
            (args.changed ? " changed chip(s)" : " pending chip(s)"));
  }
}

}  // namespace vellix::cli
