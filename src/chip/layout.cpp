/*
 * Builds the paths of a chip's files and opens a chip by its name. The three open functions end in
 * open_with, which checks the name, then the directory, and then fills in the sources and the
 * pending flag. The path functions work from the resulting ChipDir and only join names, without
 * looking whether the file exists. stat_file and is_regular do look, through the chip's view where
 * it can answer and by path otherwise.
 */
#include "chip/layout.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "chip/kind.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::chip {
namespace {

// The rows must stand in the order of the Orientation enumerators, because info() uses the
// enumerator's value as the index; kSizes depends on PngSize in the same way.
constexpr OrientationInfo kOrientations[] = {
    {"asIs", "", "as-is (Z-up canonical)", "identity"},
    {"zDown", "-zdown", "Z-down (R_x(π))", "R_x(π)"},
    {"yUp", "-yup", "Y-up (R_x(+π/2))", "R_x(+π/2)"},
    {"yDown", "-ydown", "Y-down (R_x(-π/2))", "R_x(-π/2)"},
    {"xUp", "-xup", "X-up (R_y(-π/2))", "R_y(-π/2)"},
    {"xDown", "-xdown", "X-down (R_y(+π/2))", "R_y(+π/2)"},
};
constexpr PngSizeInfo kSizes[] = {
    {"sm", "-sm", 160, 120},
    {"md", "", 320, 240},
    {"lg", "-lg", 800, 600},
};

// With the error_code overload a failed lookup does not throw and counts as not a regular file.
bool is_regular_file_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

fs::path library_root() {
  const char* env = std::getenv("TESSLING_LIBRARY");
  if (env != nullptr && tools::is_valid_utf8(env)) return fs::path(env);
  return fs::path(default_library_root);
}

bool is_plain_mpn(std::string_view mpn) {
  // A NUL is refused because system calls take the path as a C string: "ABC", NUL, "x" would reach
  // the directory ABC.
  return !mpn.empty() && mpn != "." && mpn != ".." &&
         mpn.find('/') == std::string_view::npos && mpn.find('\0') == std::string_view::npos;
}

tools::Result<ChipDir> open_chip(std::string_view mpn) { return open_chip_in(library_root(), mpn); }

namespace {

tools::Result<ChipDir> open_with(const fs::path& root, std::string_view mpn, bool viewed) {
  // Joined before the name is checked only so that the error can show the path; nothing on disk is
  // touched yet.
  const fs::path dir = root / fs::path(std::string(mpn));
  // An MPN that is not one plain path component would reach outside the
  // library (and into scratch names), so it is never a chip.
  if (!is_plain_mpn(mpn)) return tools::ErrorChain("chip not in library: " + dir.string());
  ChipDir chip;
  if (viewed) chip.view = DirView::open(dir);
  std::error_code ec;
  // A view means the directory was opened and listed, so this is asked only without one: when none
  // was wanted, or when the listing failed or was too large.
  if (!chip.view && !fs::is_directory(dir, ec)) {
    return tools::ErrorChain("chip not in library: " + dir.string());
  }
  chip.mpn = std::string(mpn);
  // Must be set before the sources are looked for, since stat_file compares paths with chip.dir to
  // decide whether the view can answer.
  chip.dir = dir;
  for (Kind k : all_kinds) {
    for (const char* ext : info(k).extensions) {
      // The first extension found wins: with both ABC.step and ABC.stp present, the source is
      // already set when "stp" comes up.
      if (ext == nullptr || chip.*info(k).source) continue;
      fs::path p = dir / (chip.mpn + "." + ext);
      if (is_regular(chip, p)) chip.*info(k).source = std::move(p);
    }
  }
  // A dangling link is no marker, as exists() has it.
  chip.pending = chip.view ? chip.view->stat(pending_marker).has_value()
                           : fs::exists(dir / pending_marker, ec);
  return chip;
}

}  // namespace

tools::Result<ChipDir> open_chip_in(const fs::path& root, std::string_view mpn) {
  return open_with(root, mpn, false);
}

tools::Result<ChipDir> open_chip_viewed(const fs::path& root, std::string_view mpn) {
  return open_with(root, mpn, true);
}

std::optional<struct stat> stat_file(const ChipDir& chip, const fs::path& file) {
  if (chip.view) {
    // Directly in the chip's directory: the path is the directory's plus "/" and one name.
    const std::string& dir = chip.dir.native();
    const std::string& path = file.native();
    // With the directory "/lib/ABC", the path "/lib/ABC/ABC.step" asks the view for "ABC.step".
    // "/lib/ABCD/x" has no slash right after the prefix and "/lib/ABC/sub/x" has a second one, so
    // both go by path.
    if (path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
        path[dir.size()] == '/' && path.find('/', dir.size() + 1) == std::string::npos) {
      return chip.view->stat(std::string_view(path).substr(dir.size() + 1));
    }
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_regular(const ChipDir& chip, const fs::path& file) {
  const auto st = stat_file(chip, file);
  return st && S_ISREG(st->st_mode);
}

bool stays_in_library(const ChipDir& chip) {
  struct stat st {};
  // lstat looks at the last component itself, so a link to a directory fails the check. Links
  // higher up, such as the library root, are still followed.
  return ::lstat(chip.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<fs::path> source_path(const fs::path& dir, std::string_view mpn,
                                    std::string_view ext) {
  fs::path p = dir / (std::string(mpn) + "." + std::string(ext));
  if (is_regular_file_followed(p)) return p;
  return std::nullopt;
}

const OrientationInfo& info(Orientation o) { return kOrientations[static_cast<int>(o)]; }
const PngSizeInfo& info(PngSize s) { return kSizes[static_cast<int>(s)]; }

fs::path symbol_svg_path(const ChipDir& chip) { return chip.dir / (chip.mpn + "-symbol.svg"); }

fs::path footprint_svg_path(const ChipDir& chip) {
  return chip.dir / (chip.mpn + "-footprint.svg");
}

fs::path authoritative_footprint_path(const ChipDir& chip) {
  return chip.dir / (chip.mpn + "-footprint.authoritative.svg");
}

fs::path features_path(const ChipDir& chip) { return chip.dir / (chip.mpn + "-features.json"); }

fs::path manifest_path(const ChipDir& chip) { return chip.dir / (chip.mpn + "-thumbs.json"); }

fs::path fit_svg_path(const ChipDir& chip) { return chip.dir / (chip.mpn + "-fit.svg"); }

// The orientation comes before the size: "ABC" with zDown and lg gives "ABC-3d-iso-zdown-lg.png".
std::string iso_png_name(std::string_view mpn, Orientation o, PngSize s) {
  std::string name(mpn);
  name += "-3d-iso";
  name += info(o).suffix;
  name += info(s).suffix;
  name += ".png";
  return name;
}

fs::path iso_png_path(const ChipDir& chip, Orientation o, PngSize s) {
  return chip.dir / iso_png_name(chip.mpn, o, s);
}

fs::path state_path(const ChipDir& chip) { return chip.dir / state_file; }

}  // namespace vellix::chip
