#include "library/catalogue_read.hpp"

#include <optional>
#include <system_error>

#include "catalogue/chip_text.hpp"
#include "chip/kind.hpp"
#include "chip/pending_scan.hpp"
#include "manifest/manifest.hpp"
#include "tools/atomic_file.hpp"
#include "tools/files.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

using catalogue::KindState;
using catalogue::KindStatus;
using chip::ChipDir;
using chip::Kind;

// The state of one kind as far as the pending and error files tell it. A
// reader of recorded source fingerprints would answer fresh or stale here
// instead of `rendered`; everything else about the page stays as it is.
KindStatus kind_status(bool has_source, bool has_output, const std::string* error) {
  if (!has_source) return {KindState::no_source, error ? *error : std::string()};
  if (error) return {KindState::failed, *error};
  if (!has_output) return {KindState::missing, {}};
  return {KindState::rendered, {}};
}

bool has_output(const manifest::Thumbnails& thumbs, Kind k) {
  switch (k) {
    case Kind::sym: return thumbs.symbol.has_value();
    case Kind::fp: return thumbs.footprint.has_value();
    case Kind::three_d: return thumbs.three_d.has_value();
  }
  return false;
}

const manifest::PngEntry* first_png(const manifest::SizeSet& sizes,
                                    std::initializer_list<chip::PngSize> order) {
  for (chip::PngSize s : order) {
    const auto& entry = sizes[static_cast<std::size_t>(s)];
    if (entry) return &*entry;
  }
  return nullptr;
}

void add_file(std::vector<catalogue::FileInfo>& files, const std::optional<fs::path>& path) {
  if (!path) return;
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) return;
  const auto size = fs::file_size(*path, ec);
  if (ec) return;
  files.push_back({tools::utf8_lossy(path->filename().native()), static_cast<std::uint64_t>(size)});
}

}  // namespace

catalogue::Chip read_catalogue_chip(const ChipDir& chip, std::chrono::system_clock::time_point now) {
  catalogue::Chip out;
  out.mpn = chip.mpn;
  out.pending = chip.pending;

  const manifest::Manifest m = manifest::build_manifest(chip, now);
  const auto& thumbs = m.thumbnails;

  std::optional<std::vector<std::pair<std::string, std::string>>> errors;
  if (auto text = tools::read_bytes(chip.dir / chip::errors_file, errors_read_limit)) {
    errors = catalogue::kind_errors(*text);
  }
  for (Kind k : chip::all_kinds) {
    const std::string* error = nullptr;
    if (errors) {
      for (const auto& [name, message] : *errors) {
        if (name == chip::info(k).name) error = &message;
      }
    }
    out.kinds[static_cast<std::size_t>(k)] =
        kind_status((chip.*chip::info(k).source).has_value(), has_output(thumbs, k), error);
  }

  if (chip.symbol_source) {
    if (auto text = tools::read_bytes(*chip.symbol_source, symbol_read_limit)) {
      if (auto facts = catalogue::symbol_facts(*text)) {
        out.description = std::move(facts->description);
        out.keywords = std::move(facts->keywords);
        out.datasheet = std::move(facts->datasheet);
        out.footprint = std::move(facts->footprint);
        out.pin_count = facts->pin_count;
      }
    }
  }

  for (Kind k : chip::all_kinds) add_file(out.files, chip.*chip::info(k).source);
  add_file(out.files, chip::authoritative_footprint_path(chip));
  if (thumbs.symbol) {
    out.symbol_svg = thumbs.symbol->path;
    out.files.push_back({thumbs.symbol->path, thumbs.symbol->size_bytes});
    out.commands.push_back({"symbol", thumbs.symbol->full_fidelity.tool,
                            thumbs.symbol->full_fidelity.command});
  }
  if (thumbs.footprint) {
    out.footprint_svg = thumbs.footprint->path;
    out.files.push_back({thumbs.footprint->path, thumbs.footprint->size_bytes});
    out.commands.push_back({"footprint", thumbs.footprint->full_fidelity.tool,
                            thumbs.footprint->full_fidelity.command});
  }
  for (chip::Orientation o : chip::all_orientations) {
    catalogue::View& view = out.views[static_cast<std::size_t>(o)];
    view.label = chip::info(o).label;
    if (!thumbs.three_d) continue;
    const auto& entry = thumbs.three_d->orientations[static_cast<std::size_t>(o)];
    // The card and the detail view show the medium image when there is one.
    using chip::PngSize;
    if (const auto* png = first_png(entry.sizes, {PngSize::md, PngSize::lg, PngSize::sm})) {
      view.file = png->path;
    }
    for (const auto& size : entry.sizes) {
      if (size) out.files.push_back({size->path, size->size_bytes});
    }
  }
  if (thumbs.three_d) {
    out.bbox_mm = thumbs.three_d->bbox_mm;
    out.commands.push_back(
        {"3D", thumbs.three_d->full_fidelity.tool, thumbs.three_d->full_fidelity.command});
  }
  add_file(out.files, chip::features_path(chip));
  add_file(out.files, chip::manifest_path(chip));
  return out;
}

std::string library_url(const fs::path& root, const fs::path& page_dir) {
  std::error_code ec;
  const fs::path from = fs::absolute(page_dir.empty() ? fs::path(".") : page_dir, ec);
  const fs::path to = fs::absolute(root.empty() ? fs::path(".") : root, ec);
  const fs::path rel = to.lexically_normal().lexically_relative(from.lexically_normal());
  std::string url;
  for (const fs::path& part : rel) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    url += name == ".." ? std::string("..") : catalogue::percent_encode(name);
    url += '/';
  }
  return url;
}

tools::Result<catalogue::Page> read_catalogue(const fs::path& root, const fs::path& page_path,
                                              std::chrono::system_clock::time_point now) {
  auto names = chip::list_chips(root);
  if (!names) return std::move(names).error();
  catalogue::Page page;
  const fs::path absolute_root = fs::absolute(root.empty() ? fs::path(".") : root).lexically_normal();
  std::string title = tools::utf8_lossy(
      (absolute_root.has_filename() ? absolute_root.filename() : absolute_root.parent_path().filename())
          .native());
  page.title = "Chip catalogue \u2014 " + (title.empty() ? std::string("library") : title);
  page.library_base = library_url(root, page_path.parent_path());
  page.generated_at = manifest::iso_timestamp(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  page.chips.reserve(names->size());
  for (const std::string& mpn : *names) {
    // One removed since the listing has no card.
    if (auto chip = chip::open_chip_in(root, mpn)) {
      page.chips.push_back(read_catalogue_chip(*chip, now));
    }
  }
  return page;
}

tools::Result<CatalogueWritten> write_catalogue(const fs::path& root, const fs::path& page_path) {
  auto page = read_catalogue(root, page_path, std::chrono::system_clock::now());
  if (!page) {
    return tools::with_context(std::move(page).error(), "listing " + root.string());
  }
  if (auto written = tools::write_file_atomic(page_path, catalogue::build_page(*page)); !written) {
    return std::move(written).error();
  }
  return CatalogueWritten{page_path, page->chips.size()};
}

}  // namespace vellix::library
