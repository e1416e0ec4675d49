/*
 * Renders and checks both sides of one changed chip in scratch space. render_chip_diff first lays
 * out the sources of both sides, then draws and checks the new side before the old, because the
 * old side may borrow the new one's features file. Render and check failures are kept in the
 * side's fields; only a failed layout ends the call with an error.
 */
#include "library/diff_render.hpp"

#include <mutex>
#include <system_error>

#include "chip/layout.hpp"
#include "library/check_chip.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

// The check measures a model into one scratch directory per process when its
// features file is missing: one chip at a time.
std::mutex check_mutex;

// Each wanted kind ends with either a picture or a failure text; the others keep both empty.
// `side.dir` is "{side root}/{mpn}", so its parent stands in for the library when the chip is
// opened.
void render_side(DiffSide& side, std::string_view mpn, chip::KindSet wanted,
                 const Renderers& renderers) {
  auto opened = chip::open_chip_in(side.dir.parent_path(), mpn);
  if (!opened) {
    for (chip::Kind k : chip::all_kinds) {
      if (wanted.has(k)) side.failure[static_cast<std::size_t>(k)] = opened.error().message();
    }
    return;
  }
  const chip::ChipDir& chip = *opened;
  chip::KindSet kinds;
  for (chip::Kind k : chip::all_kinds) {
    if (!wanted.has(k)) continue;
    // `source` is a pointer to the member of ChipDir that holds this kind's source. A kind without
    // one gets its skip message and is not passed to the driver.
    if (chip.*chip::info(k).source) {
      kinds = kinds.with(k);
    } else {
      side.failure[static_cast<std::size_t>(k)] = chip::info(k).skip_message;
    }
  }
  // Forced: the driver's marker and errors file are the library's business,
  // and this chip directory is scratch.
  RenderOptions options;
  options.pass = Pass::forced;
  options.renderers = renderers;
  auto outcome = render_chip(chip, kinds, RenderSink{}, options);
  for (chip::Kind k : chip::all_kinds) {
    if (!kinds.has(k)) continue;
    const auto i = static_cast<std::size_t>(k);
    if (outcome && outcome->rendered(k)) {
      side.picture[i] = chip::info(k).output_path(chip);
      continue;
    }
    // A general text first, replaced below when the driver named a failure for this very kind. If
    // the whole run failed, its error goes to each kind asked for.
    side.failure[i] = outcome ? std::string("not rendered") : outcome.error().message();
    if (outcome) {
      for (const auto& f : outcome->failures) {
        if (f.kind == chip::info(k).name) side.failure[i] = f.message;
      }
    }
  }
}

void check_side(DiffSide& side, std::string_view mpn) {
  auto opened = chip::open_chip_in(side.dir.parent_path(), mpn);
  if (!opened) {
    side.check_error = opened.error().message();
    return;
  }
  std::lock_guard<std::mutex> lock(check_mutex);
  auto checked = check_chip(*opened);
  if (!checked) {
    side.check_error = checked.error().message();
    return;
  }
  side.report = std::move(checked->report);
  // A footprint picture that failed leaves only `fit_svg` empty; the report still stands.
  if (!checked->fit_error) side.fit_svg = checked->fit_svg;
}

}  // namespace

tools::Result<ChipDiffRender> render_chip_diff(const DiffPlan& plan, const ChipDiff& chip,
                                               const fs::path& scratch,
                                               const Renderers& renderers) {
  ChipDiffRender out;
  out.diff = chip;
  auto after = write_new_side(plan, chip, scratch / "new");
  if (!after) return std::move(after).error();
  auto before = write_old_side(plan, chip, scratch / "old");
  if (!before) return std::move(before).error();
  // An empty directory path means the chip does not exist on that side.
  out.after.present = !after->dir.empty();
  out.after.dir = after->dir;
  out.after.problems = std::move(after->problems);
  out.before.present = !before->dir.empty();
  out.before.dir = before->dir;
  out.before.problems = std::move(before->problems);

  if (out.after.present) {
    render_side(out.after, chip.mpn, chip::KindSet::all(), renderers);
    check_side(out.after, chip.mpn);
  }
  if (out.before.present) {
    // Beside a new side, only what changed needs a picture of its own.
    const chip::KindSet kinds = out.after.present ? chip.changed_kinds : chip::KindSet::all();
    render_side(out.before, chip.mpn, kinds, renderers);
    // An unchanged model measures the same: the new side's features serve both.
    if (out.after.present && !chip.changed_kinds.has(chip::Kind::three_d)) {
      // Only the MPN and directory are filled in, enough to name the features files. The copy must
      // come before check_side reads the old directory, and its error is ignored because the check
      // can measure the model itself.
      const chip::ChipDir named_new{chip.mpn, out.after.dir, {}, {}, {}, false, nullptr};
      const chip::ChipDir named_old{chip.mpn, out.before.dir, {}, {}, {}, false, nullptr};
      std::error_code ec;
      fs::copy_file(chip::features_path(named_new), chip::features_path(named_old), ec);
    }
    check_side(out.before, chip.mpn);
  }
  return out;
}

}  // namespace vellix::library
