#include "render_sym/symbol_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "render_sym/fields.hpp"
#include "render_sym/geometry.hpp"
#include "render_sym/list_text.hpp"
#include "render_sym/sheet.hpp"
#include "theme/theme.hpp"
#include "tools/cleanup.hpp"
#include "tools/atomic_file.hpp"
#include "tools/files.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace vellix::render_sym {
namespace {

constexpr const char* plotter = plotter_program;
// The sheet colour the plotter paints the paper with; removed so only the
// symbol is drawn on the themed canvas.
constexpr std::string_view paper_fill = "fill:#F5F4EF";
constexpr std::string_view paper_stroke = "stroke:#F5F4EF";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// The MPN as it appears in the scratch names. An MPN whose own files fit can
// still be too long for them; the files' "vellix-sym-{mpn}-{pid}.kicad_sch"
// is the longest, the directory's "vellix-sym-{mpn}-XXXXXX" must fit as well.
std::string scratch_label(const chip::ChipDir& chip, const std::string& pid) {
  const std::size_t file_fixed = std::string_view("vellix-sym--").size() + pid.size() +
                                 std::string_view(".kicad_sch").size();
  const std::size_t dir_fixed = std::string_view("vellix-sym--XXXXXX").size();
  return tools::fitting_name_part(chip.mpn, std::max(file_fixed, dir_fixed));
}

}  // namespace

std::optional<SymbolBlock> extract_symbol(std::string_view library_text) {
  const std::size_t start = library_text.find(symbol_opening);
  if (start == std::string_view::npos) return std::nullopt;

  const std::size_t name_start = start + symbol_opening.size();
  const std::size_t name_end = skip_string(library_text, name_start - 1);
  if (name_end == std::string_view::npos) return std::nullopt;

  // Parentheses inside quoted values (datasheet URLs, descriptions) are text,
  // not structure; counting them would run the block past the symbol's end.
  const std::size_t end = skip_list(library_text, start);
  if (end == std::string_view::npos) return std::nullopt;
  return SymbolBlock{std::string(library_text.substr(name_start, name_end - 1 - name_start)),
                     std::string(library_text.substr(start, end - start))};
}

std::string wrapper_schematic(std::string_view name, std::string_view block) {
  return wrapper_schematic(name, block, SheetLayout{});
}

std::string wrapper_schematic(std::string_view name, std::string_view block,
                              const SheetLayout& layout) {
  std::string out;
  out.reserve(block.size() + name.size() + 400);
  out += "(kicad_sch (version 20211123) (generator eeschema)\n";
  out += "  (uuid \"00000000-0000-0000-0000-000000000001\")\n";
  out += "  " + layout.paper + "\n";
  out += "  (lib_symbols\n";
  out += "    ";
  out += block;
  out += "\n  )\n";
  out += "  (symbol (lib_id \"";
  out += name;
  out += "\") (at " + theme::format_number(layout.at.x) + " " +
         theme::format_number(layout.at.y) + " 0) (unit 1)\n";
  out += "    (in_bom yes) (on_board yes)\n";
  out += "    (uuid \"00000000-0000-0000-0000-000000000002\")\n";
  out += placed_fields(block, layout.at);
  out += "  )\n";
  out += "  (sheet_instances (path \"/\" (page \"1\")))\n";
  out += ")\n";
  return out;
}

tools::Status render_symbol(const chip::ChipDir& chip, const tools::FileRead* read) {
  if (!chip.symbol_source) return tools::ErrorChain("no .kicad_sym in " + chip.dir.string());
  const fs::path& source = *chip.symbol_source;

  std::optional<tools::Result<std::string>> own;
  if (read == nullptr) {
    own.emplace(tools::read_text(source));
    if (!*own) return std::move(*own).error();
  } else if (auto text = tools::check_text(read->bytes, source); !text) {
    return text;
  }
  const std::string& library_text = read != nullptr ? read->bytes : own->value();

  const auto symbol = extract_symbol(library_text);
  if (!symbol) return tools::ErrorChain("no (symbol ...) block in " + source.string());

  // Only unit 1 is placed; the other units would widen the crop and the sheet.
  const std::string drawn = drawn_units(symbol->block);
  const SheetLayout layout = sheet_layout(drawn);

  const std::string pid = std::to_string(::getpid());
  const std::string label = scratch_label(chip, pid);
  // The scratch files live in a directory made for this render alone: in the
  // shared temporary directory, an entry another user planted at a name we
  // would use could take the plotter's output or hand us theirs, and two
  // chips rendered at once must not meet.
  auto made = tools::scratch_space("vellix-sym-" + label);
  if (!made) return std::move(made).error();
  const fs::path scratch = std::move(made).value();
  // An interrupt removes the directory and all in it; a failure keeps what
  // is left there for a look.
  const tools::TemporaryGuard scratch_guard(scratch, tools::CleanupKind::directory);
  const fs::path wrapper_path = scratch / ("vellix-sym-" + label + "-" + pid + ".kicad_sch");
  const fs::path svg_path = scratch / ("vellix-sym-" + label + "-" + pid + ".svg");
  if (auto written =
          tools::write_private_text(wrapper_path, wrapper_schematic(symbol->name, symbol->block, layout));
      !written) {
    return written;
  }

  const tools::ToolRun run{
      plotter, {"sch", "export", "svg", wrapper_path.native(), "--out", svg_path.native()}};
  auto status = tools::run_attached(run);
  if (!status) {
    return tools::with_context(std::move(status).error(),
                               "running service-quorral \u2014 install via wiki if missing");
  }
  std::error_code ec;
  if (status->timed_out_after) {
    fs::remove_all(scratch, ec);
    return tools::ErrorChain(tools::timed_out_message(run, *status));
  }
  if (!status->success()) {
    ::unlink(wrapper_path.c_str());
    // Kept only while the plotter left something in it to look at.
    ::rmdir(scratch.c_str());
    return tools::ErrorChain("service-quorral sch export svg failed for " + chip.mpn);
  }

  auto svg = tools::read_text(svg_path);
  if (!svg) return std::move(svg).error();

  std::string text = replace_all(std::move(svg).value(), paper_fill, "fill:none");
  text = replace_all(std::move(text), paper_stroke, "stroke:none");

  // The plot draws every text as strokes; those of the fields and pins count,
  // so that no name is cut at the crop's edge.
  std::vector<Point> points = symbol_points(drawn);
  const std::vector<Point> texts = plotted_text_points(text, layout.at, points);
  points.insert(points.end(), texts.begin(), texts.end());
  if (const auto box = crop_box_at(points, layout.at)) {
    text = crop_svg_size(text, *box);
  }
  text = theme::theme_symbol_svg(text);

  if (auto written = tools::write_file_atomic(chip::symbol_svg_path(chip), text); !written) {
    return written;
  }

  fs::remove_all(scratch, ec);
  return {};
}

}  // namespace vellix::render_sym
