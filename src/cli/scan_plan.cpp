#include "cli/scan_plan.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chip/chip_lock.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "cli/console.hpp"
#include "library/chip_state.hpp"

namespace vellix::cli {
namespace {

bool wanted(const std::string& mpn, const std::optional<chip::Shard>& shard) {
  return !shard || chip::in_shard(mpn, *shard);
}

// A marked chip, as the plain scan renders it: every kind.
PlannedChip plan_marked(const chip::ChipDir& chip) {
  PlannedChip plan{chip.mpn, chip::KindSet::all(), {}, {}};
  for (chip::Kind k : chip::all_kinds) {
    if (chip.*chip::info(k).source) plan.reasons.emplace_back(chip::info(k).name, "marked pending");
  }
  return plan;
}

// The kinds that are stale, missing or failed, and those without a source
// (the driver records them, so the marker of an incomplete chip stays).
std::optional<PlannedChip> plan_changed(const library::ChipAssessment& a) {
  PlannedChip plan{a.mpn, chip::KindSet(), {}, {}};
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

// A fresh chip whose sources were only touched: the refreshed record spares
// the next run reading them again. Written only while no one renders the
// chip, and only as judged when its record is still the one that was read;
// otherwise the chip is judged again.
void refresh_when_free(const chip::ChipDir& chip, const library::StateStamp& seen,
                       const freshness::ChipState& refreshed) {
  auto lock = chip::lock_chip(chip.dir, false);
  if (!lock || !lock->held()) return;
  if (library::state_stamp(chip) == seen) {
    (void)library::write_state(chip, refreshed);
    return;
  }
  const library::ChipAssessment now = library::assess_chip(chip);
  if (now.prints_moved) (void)library::write_state(chip, now.refreshed);
}

tools::Result<std::vector<PlannedChip>> plan_changed_chips(const std::optional<chip::Shard>& shard,
                                                           bool dry_run) {
  std::vector<PlannedChip> plans;
  auto chips = chip::library_chips(chip::library_root());
  if (!chips) return std::move(chips).error();
  for (const std::string& mpn : *chips) {
    if (!wanted(mpn, shard)) continue;
    auto chip = chip::open_chip(mpn);
    if (!chip) continue;
    const library::StateStamp seen = library::state_stamp(*chip);
    const library::ChipAssessment a = library::assess_chip(*chip);
    if (auto plan = plan_changed(a)) {
      plan->judged_at = seen;
      plans.push_back(std::move(*plan));
    } else if (a.prints_moved && !dry_run) {
      refresh_when_free(*chip, seen, a.refreshed);
    }
  }
  return plans;
}

tools::Result<std::vector<PlannedChip>> plan_marked_chips(const std::optional<chip::Shard>& shard) {
  auto pending = chip::pending_chips([] { return chip::library_root(); });
  if (!pending) return std::move(pending).error();
  std::vector<PlannedChip> plans;
  for (const std::string& mpn : *pending) {
    if (!wanted(mpn, shard)) continue;
    auto chip = chip::open_chip(mpn);
    plans.push_back(chip ? plan_marked(*chip) : PlannedChip{mpn, chip::KindSet::all(), {}, {}});
  }
  return plans;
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

tools::Result<std::vector<PlannedChip>> plan_scan(Selection selection,
                                                  const std::optional<chip::Shard>& shard,
                                                  bool dry_run) {
  return selection == Selection::changed ? plan_changed_chips(shard, dry_run)
                                         : plan_marked_chips(shard);
}

std::optional<PlannedChip> replan_changed(const PlannedChip& listed) {
  auto chip = chip::open_chip(listed.mpn);
  if (!chip) return std::nullopt;
  // No render has written the state since the listing judged the chip: its
  // judgement stands, and the changed sources need not be hashed again.
  if (listed.judged_at && library::state_stamp(*chip) == *listed.judged_at) return listed;
  const library::ChipAssessment a = library::assess_chip(*chip);
  if (a.prints_moved) (void)library::write_state(*chip, a.refreshed);
  return plan_changed(a);
}

void print_dry_run(const std::vector<PlannedChip>& plans, bool json) {
  for (const auto& plan : plans) {
    if (json) {
      write_json_line(scan_plan_line(plan));
    } else {
      plain_line(plan_text(plan));
    }
  }
  if (json) {
    write_json_line(scan_summary_line(plans.size(), 0, true));
  } else if (plans.empty()) {
    ok_line("nothing would be rendered");
  } else {
    ok_line("would render " + std::to_string(plans.size()) + " chip(s); nothing rendered");
  }
}

}  // namespace vellix::cli
