#include "cli/scan_plan.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/chip_lock.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "cli/console.hpp"
#include "library/chip_state.hpp"
#include "tools/atomic_file.hpp"
#include "tools/ordered_pool.hpp"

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

// Each chip's plan as soon as it is judged, so that a listing of the whole
// library is printed as it goes and held only by a caller that needs it.
using PlanSink = std::function<void(PlannedChip&&)>;

// Touched-only records put in place together (one flush per batch rather
// than per record). Each chip's lock is held until its record is renamed, so
// no render of the chip comes between the judgement and the write.
class Refreshes {
 public:
  void add(chip::ChipLock lock, const chip::ChipDir& chip, const freshness::ChipState& state) {
    // Best effort, as before: a record left as it was is only hashed again.
    if (!library::write_state(chip, state, batch_)) return;
    locks_.push_back(std::move(lock));
    if (batch_.full()) flush();
  }
  void flush() {
    (void)batch_.commit();
    locks_.clear();
  }

 private:
  tools::AtomicBatch batch_;
  std::vector<chip::ChipLock> locks_;
};

// A fresh chip whose sources were only touched: the refreshed record spares
// the next run reading them again. Written only while no one renders the
// chip, and only as judged when its record is still the one that was read;
// otherwise the chip is judged again.
void refresh_when_free(const chip::ChipDir& listed, const library::StateStamp& seen,
                       const freshness::ChipState& refreshed, Refreshes& refreshes) {
  // Under the lock the chip is looked at afresh, never through the listing's view.
  chip::ChipDir chip = listed;
  chip.view.reset();
  auto lock = chip::lock_chip(chip.dir, false);
  if (!lock || !lock->held()) return;
  if (library::state_stamp(chip) == seen) {
    refreshes.add(std::move(*lock), chip, refreshed);
    return;
  }
  const library::ChipAssessment now = library::assess_chip(chip);
  if (now.prints_moved) refreshes.add(std::move(*lock), chip, now.refreshed);
}

tools::Status plan_changed_chips(const std::optional<chip::Shard>& shard, bool dry_run,
                                 const PlanSink& take) {
  const auto root = chip::library_root();
  auto chips = chip::library_chips(root);
  if (!chips) return std::move(chips).error();
  std::vector<std::string> names;
  for (std::string& mpn : *chips) {
    if (wanted(mpn, shard)) names.push_back(std::move(mpn));
  }
  struct Judged {
    chip::ChipDir chip;
    library::StateStamp seen;
    library::ChipAssessment a;
  };
  Refreshes refreshes;
  // Chips are judged on every core; plans and refreshes follow the listing's
  // order on this thread, so what is taken and written is as one by one.
  tools::for_each_ordered(
      names.size(), tools::reading_threads(), [](std::size_t) { return 0; },
      [&](std::size_t i, int) -> std::optional<Judged> {
        // One listing of the chip's directory answers the judgement's questions.
        auto chip = chip::open_chip_viewed(root, names[i]);
        if (!chip) return std::nullopt;
        const library::StateStamp seen = library::state_stamp(*chip);
        library::ChipAssessment a = library::assess_chip(*chip);
        return Judged{std::move(*chip), seen, std::move(a)};
      },
      [&](std::size_t, std::optional<Judged> judged) {
        if (!judged) return true;
        if (auto plan = plan_changed(judged->a)) {
          plan->judged_at = judged->seen;
          take(std::move(*plan));
        } else if (judged->a.prints_moved && !dry_run) {
          refresh_when_free(judged->chip, judged->seen, judged->a.refreshed, refreshes);
        }
        return true;
      });
  refreshes.flush();
  return {};
}

tools::Status plan_marked_chips(const std::optional<chip::Shard>& shard, const PlanSink& take) {
  auto pending = chip::pending_chips([] { return chip::library_root(); });
  if (!pending) return std::move(pending).error();
  for (const std::string& mpn : *pending) {
    if (!wanted(mpn, shard)) continue;
    auto chip = chip::open_chip(mpn);
    take(chip ? plan_marked(*chip) : PlannedChip{mpn, chip::KindSet::all(), {}, {}});
  }
  return {};
}

tools::Status plan_each(Selection selection, const std::optional<chip::Shard>& shard, bool dry_run,
                        const PlanSink& take) {
  return selection == Selection::changed ? plan_changed_chips(shard, dry_run, take)
                                         : plan_marked_chips(shard, take);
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
  std::vector<PlannedChip> plans;
  auto listed = plan_each(selection, shard, dry_run,
                          [&plans](PlannedChip&& plan) { plans.push_back(std::move(plan)); });
  if (!listed) return std::move(listed).error();
  return plans;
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

tools::Status print_dry_run(Selection selection, const std::optional<chip::Shard>& shard,
                            bool json) {
  std::size_t count = 0;
  auto listed = plan_each(selection, shard, true, [&](PlannedChip&& plan) {
    ++count;
    if (json) {
      write_json_line(scan_plan_line(plan));
    } else {
      plain_line(plan_text(plan));
    }
  });
  if (!listed) return listed;
  if (json) {
    write_json_line(scan_summary_line(count, 0, true));
  } else if (count == 0) {
    ok_line("nothing would be rendered");
  } else {
    ok_line("would render " + std::to_string(count) + " chip(s); nothing rendered");
  }
  return {};
}

}  // namespace vellix::cli
