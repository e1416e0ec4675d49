/*
 * Turns the rendered before and after sides of changed chips into a diff page, a folder of kept
 * pictures and a contact sheet in PNG form. For each chip, write_diff first copies the pictures
 * beside the page, then builds the page's view from those copies. The sheet is drawn last and
 * reads the renders' own picture paths, so those files must exist until write_diff returns. An
 * error on the way returns at once and leaves in place what was already written.
 */
#include "library/diff_output.hpp"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <system_error>

#include "catalogue/diff_page.hpp"
#include "chip/layout.hpp"
#include "tools/atomic_file.hpp"
#include "tools/files.hpp"
#include "tools/limits.hpp"
#include "theme/palette.hpp"
#include "tools/utc_time.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

// Indexed by chip::Kind: how a kept copy of each picture is named.
constexpr std::array<const char*, chip::kind_count> picture_names = {"symbol.svg", "footprint.svg",
                                                                     "3d-iso.png"};
// Shares its index with picture_names, so both lists must change together with the order of
// chip::Kind.
constexpr std::array<const char*, chip::kind_count> media_types = {"image/svg+xml", "image/svg+xml",
                                                                   "image/png"};

// A page that itself ends in ".png" keeps its whole name, so the sheet for "diff.png" becomes
// "diff.png.png" and does not overwrite the page; "diff.html" gives "diff".
std::string stem_of(const fs::path& page) {
  return page.extension() == ".png" ? page.filename().string() : page.stem().string();
}

// Copies one scratch picture to the folder beside the page; nothing when there is none.
tools::Result<fs::path> keep(const fs::path& from, const fs::path& dir, const std::string& name) {
  if (from.empty()) return fs::path();
  auto bytes = tools::read_bytes(from, tools::max_image_bytes);
  // An unreadable picture counts as absent, like an empty path; only a failed write is an error.
  if (!bytes) return fs::path();
  const fs::path to = dir / name;
  if (auto written = tools::write_file_atomic(to, *bytes); !written) {
    return std::move(written).error();
  }
  return to;
}

// Both sides of a chip share one folder, and the prefix keeps them apart, as in
// "before-symbol.svg" and "after-symbol.svg". The first copy that cannot be written ends the side.
tools::Result<SidePictures> keep_side(const DiffSide& side, const fs::path& dir,
                                      const std::string& prefix) {
  SidePictures kept;
  for (std::size_t k = 0; k < chip::kind_count; ++k) {
    auto copy = keep(side.picture[k], dir, prefix + picture_names[k]);
    if (!copy) return std::move(copy).error();
    kept.picture[k] = *copy;
  }
  auto fit = keep(side.fit_svg, dir, prefix + "fit.svg");
  if (!fit) return std::move(fit).error();
  kept.fit = *fit;
  return kept;
}

catalogue::DiffImage picture(const fs::path& path, const char* media_type) {
  catalogue::DiffImage img;
  if (path.empty()) return img;
  // The media type is set only together with the bytes, so an unreadable file looks the same as no
  // picture.
  if (auto bytes = tools::read_bytes(path, tools::max_image_bytes)) {
    img.media_type = media_type;
    img.bytes = std::move(bytes).value();
  }
  return img;
}

// Pictures are read from the kept copies, while failures, problems and check results come from the
// side itself. That is why keep_side has to run first.
catalogue::DiffSideView side_view(const DiffSide& side, const SidePictures& kept) {
  catalogue::DiffSideView view;
  view.present = side.present;
  for (std::size_t k = 0; k < chip::kind_count; ++k) {
    view.pictures[k] = picture(kept.picture[k], media_types[k]);
    view.failures[k] = side.failure[k];
  }
  view.fit = picture(kept.fit, "image/svg+xml");
  view.problems = side.problems;
  if (side.report) {
    view.checked = true;
    view.verdict = check::summary(*side.report);
    for (const auto& f : side.report->findings) view.findings.push_back(f.message);
  } else {
    // Without a report the verdict text carries the reason the check gave none, and there are no
    // findings.
    view.verdict = side.check_error;
  }
  return view;
}

std::string short_commit(const std::string& commit) { return commit.substr(0, 12); }

// ---- the contact sheet ----

constexpr unsigned cell_w = 160, cell_h = 120, gap = 8, edge = 8;
// Bounds the sheet's memory: 200 rows make it 8 + 200 * 128 = 25608 pixels high, about 27 MB at a
// width of 352. Later chips still appear on the page.
constexpr std::size_t sheet_rows_max = 200;
constexpr unsigned decoded_side_max = 4096;

struct Rgba {
  std::uint8_t r, g, b;
};

// Expects "#rrggbb": the pairs start at offsets 1, 3 and 5, so "#3fb950" becomes 63, 185, 80. Text
// without hex digits there makes std::stoi throw, so pass fixed colours only.
Rgba hex(std::string_view h) {
  const auto v = [&](std::size_t i) {
    return static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  };
  return {v(1), v(3), v(5)};
}

struct Canvas {
  unsigned w, h;
  std::vector<std::uint8_t> px;  // RGB
  void fill(unsigned x, unsigned y, unsigned fw, unsigned fh, Rgba c) {
    // Clipped at the right and bottom edges, so a rectangle may reach past the canvas without
    // writing outside px.
    for (unsigned j = y; j < std::min(h, y + fh); ++j) {
      for (unsigned i = x; i < std::min(w, x + fw); ++i) {
        std::uint8_t* p = &px[(static_cast<std::size_t>(j) * w + i) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
    }
  }
};

// A cross across an empty cell: no picture on this side.
void cross(Canvas& c, unsigned x, unsigned y, Rgba colour) {
  for (unsigned i = 0; i < cell_w; ++i) {
    // Multiplying before dividing keeps the slope in integers: at i = 80, j is 60 and the other
    // stroke is at 59, so they meet mid-cell. The two-pixel dots may spill one pixel into the gap.
    const unsigned j = i * cell_h / cell_w;
    c.fill(x + i, y + j, 2, 2, colour);
    c.fill(x + i, y + cell_h - 1 - j, 2, 2, colour);
  }
}

// Decodes a PNG and draws it into the cell, scaled to fit, over the canvas.
bool draw_png(Canvas& c, unsigned x, unsigned y, const fs::path& path) {
  auto bytes = tools::read_bytes(path, tools::max_image_bytes);
  if (!bytes) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) return false;
  // The header alone gives the dimensions, so oversized images are refused before the pixel buffer
  // is allocated; at the limit it takes 64 MiB. The image must be freed by hand here because
  // png_image_finish_read, which otherwise does it, is not reached.
  if (image.width == 0 || image.height == 0 || image.width > decoded_side_max ||
      image.height > decoded_side_max) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
  // The tighter side decides, so the proportions hold: a 320 by 320 picture gets min(0.5, 0.375) =
  // 0.375, is drawn 120 by 120 and sits 20 pixels in from the cell's left. Smaller pictures are
  // enlarged the same way.
  const double scale = std::min(static_cast<double>(cell_w) / image.width,
                                static_cast<double>(cell_h) / image.height);
  const auto dw = static_cast<unsigned>(image.width * scale);
  const auto dh = static_cast<unsigned>(image.height * scale);
  const unsigned ox = x + (cell_w - dw) / 2, oy = y + (cell_h - dh) / 2;
  for (unsigned j = 0; j < dh; ++j) {
    // Takes the nearest source row at or above the position; the clamp keeps a rounded-up quotient
    // inside the image.
    const auto sy = std::min(image.height - 1, static_cast<unsigned>(j / scale));
    for (unsigned i = 0; i < dw; ++i) {
      const auto sx = std::min(image.width - 1, static_cast<unsigned>(i / scale));
      const std::uint8_t* s = &rgba[(static_cast<std::size_t>(sy) * image.width + sx) * 4];
      std::uint8_t* d = &c.px[(static_cast<std::size_t>(oy + j) * c.w + ox + i) * 3];
      // Blends by alpha over what the canvas already holds, so the cell must be filled beforehand.
      // A source of 200 at alpha 51 over 100 gives (200 * 51 + 100 * 204) / 255 = 120.
      for (int ch = 0; ch < 3; ++ch) d[ch] = static_cast<std::uint8_t>((s[ch] * s[3] + d[ch] * (255 - s[3])) / 255);
    }
  }
  return true;
}

}  // namespace

fs::path sheet_path(const fs::path& page) { return page.parent_path() / (stem_of(page) + ".png"); }

fs::path pictures_path(const fs::path& page) {
  return page.parent_path() / (stem_of(page) + "-pictures");
}

tools::Result<std::string> contact_sheet(const std::vector<ChipDiffRender>& renders) {
  // At least one row is laid out even without renders, because a PNG cannot have zero height; the
  // empty sheet is then 136 pixels high.
  const std::size_t rows = std::max<std::size_t>(1, std::min(renders.size(), sheet_rows_max));
  Canvas c{edge + gap + cell_w + gap + cell_w + gap,
           static_cast<unsigned>(gap + rows * (cell_h + gap)), {}};
  c.px.assign(static_cast<std::size_t>(c.w) * c.h * 3, 0);
  c.fill(0, 0, c.w, c.h, hex(theme::palette.canvasBg));
  const Rgba cell = hex(theme::palette.bodyFill);
  const Rgba missing = hex(theme::palette.bodyStroke);
  const std::size_t three_d = static_cast<std::size_t>(chip::Kind::three_d);
  for (std::size_t r = 0; r < rows && r < renders.size(); ++r) {
    const ChipDiffRender& chip = renders[r];
    const unsigned y = static_cast<unsigned>(gap + r * (cell_h + gap));
    const Rgba mark = chip.diff.change == ChipChange::added     ? hex("#3fb950")
                      : chip.diff.change == ChipChange::removed ? hex(theme::palette.padStroke)
                                                                : hex(theme::palette.groupLabel);
    c.fill(0, y, edge, cell_h, mark);
    const DiffSide* sides[2] = {&chip.before, &chip.after};
    for (int s = 0; s < 2; ++s) {
      const unsigned x = edge + gap + static_cast<unsigned>(s) * (cell_w + gap);
      c.fill(x, y, cell_w, cell_h, cell);
      // An unchanged model has one picture, the new side's, for both.
      const DiffSide& side = (s == 0 && chip.before.present && chip.after.present &&
                              !chip.diff.changed_kinds.has(chip::Kind::three_d))
                                 ? chip.after
                                 : *sides[s];
      // A picture that fails to decode is crossed out like a missing one. draw_png touches the
      // canvas only after decoding succeeds, so the cross lands on a clean cell.
      if (!side.present || side.picture[three_d].empty() ||
          !draw_png(c, x, y, side.picture[three_d])) {
        cross(c, x, y, missing);
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = c.w;
  image.height = c.h;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer, this first pass only computes the encoded size; the second pass writes into a
  // string of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, c.px.data(), 0, nullptr)) {
    return tools::ErrorChain(std::string("encoding the contact sheet: ") + image.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, c.px.data(), 0, nullptr)) {
    return tools::ErrorChain(std::string("encoding the contact sheet: ") + image.message);
  }
  out.resize(size);
  return out;
}

tools::Result<DiffWritten> write_diff(const DiffPlan& plan,
                                      const std::vector<ChipDiffRender>& renders,
                                      const fs::path& page_path) {
  DiffWritten written;
  written.page = page_path;
  written.sheet = sheet_path(page_path);
  written.pictures = pictures_path(page_path);
  std::error_code ec;
  // With nothing to show no picture folder is made, but the page and the sheet are still written.
  if (!renders.empty()) {
    fs::create_directories(written.pictures, ec);
    if (ec) {
      return tools::with_context(tools::ErrorChain::from_os(ec),
                                 "mkdir " + written.pictures.string());
    }
  }
  catalogue::DiffPage page;
  page.title = "vellix diff";
  page.compared = plan.rev + " (" + short_commit(plan.commit) + ") \u2192 work tree";
  page.generated_at = tools::iso_timestamp(static_cast<std::int64_t>(std::time(nullptr)));
  for (const ChipDiffRender& chip : renders) {
    ChipPictures kept;
    // One folder per chip; an MPN is one plain directory name.
    const fs::path dir = written.pictures / chip.diff.mpn;
    fs::create_directories(dir, ec);
    if (ec) return tools::with_context(tools::ErrorChain::from_os(ec), "mkdir " + dir.string());
    auto before = keep_side(chip.before, dir, "before-");
    if (!before) return std::move(before).error();
    auto after = keep_side(chip.after, dir, "after-");
    if (!after) return std::move(after).error();
    kept.before = *before;
    kept.after = *after;
    catalogue::DiffChipView view;
    view.mpn = chip.diff.mpn;
    view.change = std::string(change_name(chip.diff.change));
    view.changed_files = chip.diff.changed_files;
    for (chip::Kind k : chip::all_kinds) {
      view.changed[static_cast<std::size_t>(k)] = chip.diff.changed_kinds.has(k);
    }
    view.before = side_view(chip.before, kept.before);
    view.after = side_view(chip.after, kept.after);
    page.chips.push_back(std::move(view));
    // Pushed in step with page.chips, so written.chips keeps the order of renders.
    written.chips.push_back(std::move(kept));
  }
  // The page goes out before the sheet is drawn, so a sheet that fails returns an error although
  // the new page and pictures are already in place.
  if (auto ok = tools::write_file_atomic(page_path, catalogue::build_diff_page(page)); !ok) {
    return std::move(ok).error();
  }
  auto sheet = contact_sheet(renders);
  if (!sheet) return std::move(sheet).error();
  if (auto ok = tools::write_file_atomic(written.sheet, *sheet); !ok) return std::move(ok).error();
  return written;
}

}  // namespace vellix::library
