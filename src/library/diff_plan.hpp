#pragma once
// What changed in a library kept in git: which chips' sources differ between
// a commit and the work tree, and the old and new sources of one such chip
// laid out in scratch space for rendering. git is run with argument lists,
// never through a shell; the library itself is only read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chip/kind.hpp"
#include "tools/error.hpp"

namespace vellix::library {

enum class ChipChange { changed, added, removed };

// "changed", "added", "removed".
std::string_view change_name(ChipChange change);

struct ChipDiff {
  std::string mpn;
  ChipChange change = ChipChange::changed;
  // The chip's source files that differ, by file name, in byte order.
  std::vector<std::string> changed_files;
  // The kinds whose inputs are among them.
  chip::KindSet changed_kinds;
};

// One file of the commit's tree.
struct OldBlob {
  std::string object;  // the blob's object name
  std::uint64_t size = 0;
};

struct DiffPlan {
  std::filesystem::path root;  // the library root, inside a git work tree
  std::string rev;             // as the caller gave it
  std::string commit;          // what it names
  std::vector<ChipDiff> chips;  // in byte order of the MPNs
  // The commit's source files of the chips above, by "{mpn}/{file}".
  std::map<std::string, OldBlob> old_files;
};

// Every source file name a chip can have, each with the kind that reads it:
// "{mpn}.kicad_sym", "{mpn}.kicad_mod", the hand-made footprint drawing,
// "{mpn}.step", "{mpn}.stp".
std::vector<std::pair<std::string, chip::Kind>> source_names(std::string_view mpn);

// `rev` as a revision git may be asked about: not empty, not an option, no
// control characters. Failure: "not a revision: {rev}".
tools::Status check_revision(std::string_view rev);

// Compares the chips of the library at `root` with commit `rev`: tracked
// sources that differ from it and untracked ones not ignored. Failures: git
// missing or failing, `root` outside a work tree, `rev` not naming a commit.
tools::Result<DiffPlan> plan_diff(const std::filesystem::path& root, std::string_view rev);

// The commit's sources of `chip` written into `dir` (a new directory, 0700)
// and the work tree's into another, each at most its kind's size limit.
// What could not be written (too large, unreadable) is named in `skipped`.
struct SideFiles {
  std::filesystem::path dir;          // scratch/{side}/{mpn}, empty when the side has no chip
  std::vector<std::string> problems;  // "{file}: {why}"
};
tools::Result<SideFiles> write_old_side(const DiffPlan& plan, const ChipDiff& chip,
                                        const std::filesystem::path& side_root);
tools::Result<SideFiles> write_new_side(const DiffPlan& plan, const ChipDiff& chip,
                                        const std::filesystem::path& side_root);

}  // namespace vellix::library
