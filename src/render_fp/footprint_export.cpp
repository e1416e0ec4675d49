#include "render_fp/footprint_export.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "theme/sanitize.hpp"
#include "theme/theme.hpp"
#include "tools/cleanup.hpp"
#include "tools/atomic_file.hpp"
#include "tools/files.hpp"
#include "tools/kicad.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace vellix::render_fp {
namespace {

// KiCad names its export after the footprint, but only the lower-case "svg"
// extension is relied on; the first one the listing yields is taken.
bool has_svg_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "svg";
}

// An entry the system fails to hand over is passed by and the listing goes
// on, so one bad entry cannot hide an export behind it. The stream must move
// on for that, though: a fault that keeps it in place ends the listing rather
// than spinning on it.
std::optional<fs::path> find_exported_svg(const fs::path& out) {
  DIR* dir = ::opendir(out.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<fs::path> found;
  for (;;) {
    const long before = ::telldir(dir);
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno == 0 || ::telldir(dir) == before) break;
      continue;
    }
    if (has_svg_extension(entry->d_name)) {
      found = out / entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

tools::Status write_themed(const chip::ChipDir& chip, const std::string& svg,
                           theme::Framing framing) {
  return tools::write_file_atomic(chip::footprint_svg_path(chip),
                                  theme::theme_footprint_svg(svg, framing));
}

}  // namespace

tools::Status render_footprint(const chip::ChipDir& chip, const tools::FileRead* source) {
  const fs::path authoritative = chip::authoritative_footprint_path(chip);
  std::error_code ec;
  if (fs::is_regular_file(authoritative, ec)) {
    auto text = tools::read_text(authoritative);
    if (!text) return std::move(text).error();
    // A person chose this framing; keep it. The drawing came with the
    // download and the thumbnail may be opened on its own in a browser:
    // nothing in it may run or fetch. Cleaned again after theming, whose
    // removals could join the pieces of a tag split around one.
    const std::string themed = theme::theme_footprint_svg(theme::remove_active_content(*text),
                                                          theme::Framing::keep);
    return tools::write_file_atomic(chip::footprint_svg_path(chip),
                                    theme::remove_active_content(themed));
  }

  if (!chip.footprint_source) return tools::ErrorChain("no .kicad_mod in " + chip.dir.string());

  // An MPN whose own files fit can still be too long for the scratch names
  // ("-" and six characters follow; 10 leave room).
  const std::string label = tools::fitting_name_part(
      chip.mpn, std::string_view("vellix-fp--pretty-").size() + 10);
  auto lib = tools::scratch_dir("vellix-fp-" + label + "-pretty");
  if (!lib) return std::move(lib).error();
  // An interrupt removes the scratch directories; a failure keeps them for a look.
  const tools::TemporaryGuard lib_guard(*lib, tools::CleanupKind::directory);

  const fs::path staged = *lib / (chip.mpn + ".kicad_mod");
  const std::string staging =
      "staging " + chip.footprint_source->string() + " \u2192 " + staged.string();
  // The staged copy keeps the source's permission bits, as a copy would.
  if (source != nullptr) {
    tools::Status written = tools::write_private_text(staged, source->bytes);
    if (written && ::chmod(staged.c_str(), source->stamp.mode) != 0) {
      written = tools::ErrorChain::from_errno(errno);
    }
    if (!written) return tools::with_context(std::move(written).error(), staging);
  } else if (fs::copy_file(*chip.footprint_source, staged, fs::copy_options::overwrite_existing,
                           ec);
             ec) {
    return tools::with_context(tools::ErrorChain::from_os(ec), staging);
  }

  auto out = tools::scratch_dir("vellix-fp-" + label + "-out");
  if (!out) return std::move(out).error();
  const tools::TemporaryGuard out_guard(*out, tools::CleanupKind::directory);

  const tools::ToolRun run = tools::kicad::fp_export_svg(chip.mpn, *out, *lib);
  auto status = tools::run_attached(run);
  if (!status) {
    return tools::with_context(std::move(status).error(),
                               "running kicad-cli \u2014 install KiCad to PATH if missing");
  }
  if (status->timed_out_after) {
    fs::remove_all(*lib, ec);
    fs::remove_all(*out, ec);
    return tools::ErrorChain(tools::timed_out_message(run, *status));
  }
  if (!status->success()) {
    return tools::ErrorChain("kicad-cli fp export svg failed for " + chip.mpn);
  }

  const auto exported = find_exported_svg(*out);
  if (!exported) return tools::ErrorChain("kicad-cli produced no .svg in " + out->string());

  auto text = tools::read_text(*exported);
  if (!text) return std::move(text).error();
  // The plot's page spans the footprint's texts, which the theme strips.
  if (auto written = write_themed(chip, *text, theme::Framing::fit_drawing); !written) {
    return written;
  }

  fs::remove_all(*lib, ec);
  fs::remove_all(*out, ec);
  return {};
}

}  // namespace vellix::render_fp
