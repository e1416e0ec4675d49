/*
 * Finds the chips of a library kept in git whose sources differ between a commit and the work
 * tree, and copies either side's sources into scratch directories. plan_diff resolves the revision
 * once, has git list the changed, untracked and committed paths, and folds them into one entry per
 * chip plus the object names of the commit's files. write_old_side and write_new_side work from
 * that finished plan: the first fetches blobs by object name, the second copies from the work
 * tree. The path matching and both writers share source_names, so a file name missing there is
 * invisible to the whole comparison.
 */
#include "library/diff_plan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "chip/layout.hpp"
#include "library/chip_state.hpp"
#include "tools/files.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

// git's listings of a large library go through a file, never all into memory.
constexpr std::uint64_t listing_limit = 256 * tools::mib;

// The first line of what git said, for a message.
std::string first_line(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  return std::string(text.substr(0, text.find('\n')));
}

// Three fixed arguments come first, so the subcommand is at index 3, where git_failed looks for
// it; another fixed argument here means a new index there.
tools::ToolRun git_run(const fs::path& root, std::vector<std::string> args) {
  // No optional locks: a look at the work tree must not rewrite git's index.
  std::vector<std::string> all = {"--no-optional-locks", "-C", root.string()};
  for (auto& a : args) all.push_back(std::move(a));
  return tools::ToolRun{"git", std::move(all)};
}

// A timeout is reported as such before stderr is looked at. Otherwise the message reads "git
// ls-tree failed: " and the first line of stderr, or stops at "failed" when git said nothing.
tools::ErrorChain git_failed(const tools::ToolRun& run, const tools::ToolOutput& out) {
  if (out.status.timed_out_after) return tools::ErrorChain(tools::timed_out_message(run, out.status));
  std::string why = first_line(out.stderr_bytes);
  std::string what = "git " + run.arguments[3] + " failed";
  return tools::ErrorChain(why.empty() ? what : what + ": " + why);
}

// A short answer of git, held in memory.
tools::Result<std::string> git_text(const fs::path& root, std::vector<std::string> args) {
  const tools::ToolRun run = git_run(root, std::move(args));
  auto out = tools::run_captured(run);
  if (!out) return tools::with_context(std::move(out).error(), "cannot run git");
  if (!out->status.success()) return git_failed(run, *out);
  return std::move(out->stdout_bytes);
}

// A long answer of git, through a file in `scratch`.
tools::Result<std::string> git_listing(const fs::path& root, const fs::path& scratch,
                                       std::string_view name, std::vector<std::string> args) {
  const tools::ToolRun run = git_run(root, std::move(args));
  const std::string file = (scratch / name).string();
  auto out = tools::run_to_file(run, file);
  if (!out) return tools::with_context(std::move(out).error(), "cannot run git");
  if (!out->status.success()) return git_failed(run, *out);
  auto bytes = tools::read_bytes(file, listing_limit);
  // The listing is removed whether or not it could be read. After a failed run it stays until
  // plan_diff's guard clears the scratch directory.
  std::error_code ec;
  fs::remove(file, ec);
  if (!bytes) return tools::with_context(std::move(bytes).error(), "reading git's listing");
  return bytes;
}

// The pieces are views into `text`, which must outlive them. "a\0b\0" gives "a" and "b" with no
// empty piece after the last NUL, and a final piece without a NUL is kept.
std::vector<std::string_view> split_nul(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\0');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// "{mpn}/{file}" where file is one of the chip's source names: its MPN and kind.
std::optional<std::pair<std::string, chip::Kind>> source_of(std::string_view path,
                                                            std::string* file) {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view mpn = path.substr(0, slash);
  const std::string_view name = path.substr(slash + 1);
  // Only paths exactly one directory deep count: for the chip X1, "X1/X1.step" is a source, while
  // "X1/old/X1.step" and "X2/X1.step" are not. `file` is written only on a match.
  if (!chip::is_plain_mpn(mpn) || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& [candidate, kind] : source_names(mpn)) {
    if (candidate == name) {
      *file = std::string(name);
      return std::make_pair(std::string(mpn), kind);
    }
  }
  return std::nullopt;
}

// A regular file (links followed) of at most `limit` bytes, or why not.
std::optional<std::string> unfit_source(const fs::path& path, std::uint64_t limit, bool* absent) {
  struct stat st {};
  *absent = false;
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file, a dangling link included, is nothing to report. It returns the same empty
    // answer as a fit file, and only `absent` tells the two apart.
    if (errno == ENOENT) {
      *absent = true;
      return std::nullopt;
    }
    return tools::ErrorChain::from_errno(errno).message();
  }
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return "file is larger than the " + tools::size_text(limit) + " limit";
  }
  return std::nullopt;
}

// Size is not looked at, so a chip whose only source is too large still counts as present;
// write_new_side names the problem later.
bool has_any_source(const fs::path& root, std::string_view mpn) {
  for (const auto& [name, kind] : source_names(mpn)) {
    struct stat st {};
    const fs::path path = root / std::string(mpn) / name;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

tools::Result<fs::path> side_dir(const fs::path& side_root, std::string_view mpn) {
  const fs::path dir = side_root / std::string(mpn);
  std::error_code ec;
  fs::create_directories(side_root, ec);
  if (ec) return tools::with_context(tools::ErrorChain::from_os(ec), "mkdir " + side_root.string());
  // Plain mkdir fails when the directory exists, so a chip's files never mix with those of an
  // earlier run; a side root serves each chip once.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    return tools::with_context(tools::ErrorChain::from_errno(errno), "mkdir " + dir.string());
  }
  return dir;
}

}  // namespace

std::string_view change_name(ChipChange change) {
  switch (change) {
    case ChipChange::added: return "added";
    case ChipChange::removed: return "removed";
    case ChipChange::changed: break;
  }
  return "changed";
}

std::vector<std::pair<std::string, chip::Kind>> source_names(std::string_view mpn) {
  std::vector<std::pair<std::string, chip::Kind>> names;
  // Filled in just far enough to ask for the hand-made drawing's path. Only the file name of the
  // answer is used, so the empty directory does no harm.
  const chip::ChipDir named{std::string(mpn), fs::path(), {}, {}, {}, false, nullptr};
  for (chip::Kind k : chip::all_kinds) {
    for (const char* ext : chip::info(k).extensions) {
      if (ext != nullptr) names.emplace_back(std::string(mpn) + "." + ext, k);
    }
    if (k == chip::Kind::fp) {
      names.emplace_back(chip::authoritative_footprint_path(named).filename().string(), k);
    }
  }
  return names;
}

tools::Status check_revision(std::string_view rev) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 branch names, from turning negative where char
  // is signed and being taken for control characters.
  const bool control = std::any_of(rev.begin(), rev.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (rev.empty() || rev.front() == '-' || control || rev.size() > 1024) {
    return tools::ErrorChain("not a revision: " + std::string(rev));
  }
  return {};
}

tools::Result<DiffPlan> plan_diff(const fs::path& root, std::string_view rev) {
  if (auto ok = check_revision(rev); !ok) return std::move(ok).error();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return tools::ErrorChain("library not found: " + root.string());
  auto inside = git_text(root, {"rev-parse", "--is-inside-work-tree"});
  // Inside a .git directory git succeeds but prints "false", so the answer counts and not just the
  // exit status.
  if (!inside || first_line(*inside) != "true") {
    return tools::ErrorChain("not inside a git work tree: " + root.string());
  }
  // "^{commit}" follows an annotated tag to its commit and refuses a name that leads to a file or
  // tree. Later calls use the resolved name, so a branch that moves meanwhile cannot make the
  // listings disagree.
  auto commit = git_text(root, {"rev-parse", "--verify", "--quiet", "--end-of-options",
                                std::string(rev) + "^{commit}"});
  if (!commit) return tools::ErrorChain("not a commit: " + std::string(rev));
  DiffPlan plan;
  plan.root = root;
  plan.rev = std::string(rev);
  plan.commit = first_line(*commit);

  auto scratch = tools::scratch_space("vellix-diff-list");
  if (!scratch) return std::move(scratch).error();
  // Clears the scratch directory on every return from here on; the error code keeps a failed
  // removal from throwing out of the destructor.
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } remove{*scratch};

  // --relative gives paths from the library root, as source_of expects, even when the library is a
  // subdirectory of the repository. --no-renames lists a moved file under its old and new path, so
  // both chips are seen. -z keeps git from quoting unusual names.
  auto changed = git_listing(root, *scratch, "changed",
                             {"diff", "--no-ext-diff", "--no-textconv", "--no-renames",
                              "--relative", "--name-only", "-z", plan.commit, "--"});
  if (!changed) return std::move(changed).error();
  // git diff says nothing of files the index does not know, so new chips not yet added come from
  // this second listing.
  auto untracked = git_listing(root, *scratch, "untracked",
                               {"ls-files", "--others", "--exclude-standard", "-z", "--"});
  if (!untracked) return std::move(untracked).error();
  auto tree = git_listing(root, *scratch, "tree", {"ls-tree", "-r", "-l", "-z", plan.commit});
  if (!tree) return std::move(tree).error();

  std::map<std::string, ChipDiff> chips;
  for (const std::string_view listing : {std::string_view(*changed), std::string_view(*untracked)}) {
    for (std::string_view path : split_nul(listing)) {
      std::string file;
      auto source = source_of(path, &file);
      if (!source) continue;
      ChipDiff& chip = chips[source->first];
      chip.mpn = source->first;
      chip.changed_files.push_back(file);
      chip.changed_kinds = chip.changed_kinds.with(source->second);
    }
  }
  // "{mode} {type} {object} {size}\t{path}": regular files of the changed chips only.
  std::set<std::string> old_chips;
  for (std::string_view entry : split_nul(*tree)) {
    const auto tab = entry.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view path = entry.substr(tab + 1);
    std::string file;
    auto source = source_of(path, &file);
    // Looked up with count, since indexing would add an empty entry for each unchanged chip.
    if (!source || chips.count(source->first) == 0) continue;
    std::string_view head = entry.substr(0, tab);
    // Links and submodules are left out: a link's blob holds its target's path, not the source.
    if (!(head.rfind("100644 blob ", 0) == 0 || head.rfind("100755 blob ", 0) == 0)) continue;
    // Both prefixes are 12 characters long. From "100644 blob ab12     734" this leaves "ab12
    // 734": the object is "ab12" and, once the padding is skipped, the size is 734.
    head.remove_prefix(12);
    const auto space = head.find(' ');
    if (space == std::string_view::npos) continue;
    OldBlob blob;
    blob.object = std::string(head.substr(0, space));
    std::string_view size = head.substr(space + 1);
    while (!size.empty() && size.front() == ' ') size.remove_prefix(1);
    blob.size = std::strtoull(std::string(size).c_str(), nullptr, 10);
    plan.old_files[std::string(path)] = std::move(blob);
    old_chips.insert(source->first);
  }
  for (auto& [mpn, chip] : chips) {
    // A file dropped from the index but still on disk is in both listings, as deleted and as
    // untracked, and must be named once.
    std::sort(chip.changed_files.begin(), chip.changed_files.end());
    chip.changed_files.erase(std::unique(chip.changed_files.begin(), chip.changed_files.end()),
                             chip.changed_files.end());
    const bool before = old_chips.count(mpn) != 0;
    const bool after = has_any_source(root, mpn);
    // Neither side has a regular source, as when a committed link was the chip's only source and
    // is now deleted: there is nothing to compare.
    if (!before && !after) continue;
    // The whole chip decides, not one file: a chip that lost its .step but keeps its symbol is
    // changed, not removed.
    chip.change = !before ? ChipChange::added : !after ? ChipChange::removed : ChipChange::changed;
    plan.chips.push_back(std::move(chip));
  }
  return plan;
}

tools::Result<SideFiles> write_old_side(const DiffPlan& plan, const ChipDiff& chip,
                                        const fs::path& side_root) {
  SideFiles side;
  // The empty `dir` is how render_chip_diff learns that this side does not exist.
  if (chip.change == ChipChange::added) return side;
  auto dir = side_dir(side_root, chip.mpn);
  if (!dir) return std::move(dir).error();
  side.dir = *dir;
  for (const auto& [name, kind] : source_names(chip.mpn)) {
    auto blob = plan.old_files.find(chip.mpn + "/" + name);
    if (blob == plan.old_files.end()) continue;
    const std::uint64_t limit = source_size_limit(kind);
    // The size is known from the tree listing, so a blob over the limit is never fetched.
    if (blob->second.size > limit) {
      side.problems.push_back(name + ": file is larger than the " + tools::size_text(limit) +
                              " limit");
      continue;
    }
    const tools::ToolRun run = git_run(plan.root, {"cat-file", "blob", blob->second.object});
    const std::string file = (side.dir / name).string();
    auto out = tools::run_to_file(run, file);
    // Failing to run git at all ends the call, while a git that ran and failed costs only this one
    // file.
    if (!out) return tools::with_context(std::move(out).error(), "cannot run git");
    if (!out->status.success()) {
      std::error_code ec;
      // A partly written file must not be rendered as if it were the source.
      fs::remove(file, ec);
      side.problems.push_back(name + ": " + git_failed(run, *out).message());
    }
  }
  return side;
}

tools::Result<SideFiles> write_new_side(const DiffPlan& plan, const ChipDiff& chip,
                                        const fs::path& side_root) {
  SideFiles side;
  if (chip.change == ChipChange::removed) return side;
  auto dir = side_dir(side_root, chip.mpn);
  if (!dir) return std::move(dir).error();
  side.dir = *dir;
  // Changed or not, every source found is copied, because the chip is opened and checked as a
  // whole.
  for (const auto& [name, kind] : source_names(chip.mpn)) {
    const fs::path from = plan.root / chip.mpn / name;
    bool absent = false;
    if (auto why = unfit_source(from, source_size_limit(kind), &absent)) {
      side.problems.push_back(name + ": " + *why);
      continue;
    }
    if (absent) continue;
    std::error_code ec;
    // Links are followed here as in unfit_source, so scratch gets the contents and not a link back
    // into the library.
    fs::copy_file(from, side.dir / name, ec);
    if (ec) side.problems.push_back(name + ": " + ec.message());
  }
  return side;
}


}  // namespace vellix::library
