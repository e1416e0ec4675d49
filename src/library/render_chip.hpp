#pragma once
// The render driver: one chip's three thumbnails in the fixed order sym, fp,
// 3d, its ".thumb-pending" / ".thumb-errors.json" bookkeeping and its
// manifest. Status lines go to a sink the caller supplies; nothing here prints.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/layout.hpp"
#include "render_3d/render_3d.hpp"
#include "tools/error.hpp"

namespace vellix::library {

struct KindFailure {
  std::string kind;  // "sym", "fp" or "3d"
  std::string message;
  bool skipped = false;  // the source was missing: nothing was tried
};

struct RenderOutcome {
  std::string mpn;
  std::vector<KindFailure> failures;  // render order; exactly the kinds whose flag is false
  bool sym_rendered = false;
  bool fp_rendered = false;
  bool threed_rendered = false;

  bool all_rendered() const { return sym_rendered && fp_rendered && threed_rendered; }
};

// Where the driver's status lines go: `ok` for successes, `warn` for skips and failures.
struct RenderLines {
  std::function<void(std::string_view)> ok;
  std::function<void(std::string_view)> warn;
};

using Renderer = std::function<tools::Status(const ChipDir&)>;

// The three renderers, replaceable so the driver's bookkeeping can be
// exercised without the outside programs.
struct Renderers {
  Renderer sym;
  Renderer fp;
  Renderer threed;
};

// render_symbol, render_footprint and render_3d.
Renderers default_renderers();
// The same with the 3D renderer's request concurrency and progress report.
Renderers default_renderers(const render_3d::Render3dOptions& threed);

// Opens the chip and renders all three kinds. Fails only when the chip is not
// in the library ("chip not in library: {dir}") or when the marker cannot be
// removed after a full render ("rm {path}: {err}"); kinds that fail or are
// skipped are recorded in the outcome instead.
tools::Result<RenderOutcome> render_chip(std::string_view mpn, const RenderLines& lines);
tools::Result<RenderOutcome> render_chip(std::string_view mpn, const RenderLines& lines,
                                         const Renderers& renderers);

// The ".thumb-errors.json" document: one member per failure, keys in byte order.
std::string errors_document(const std::vector<KindFailure>& failures);

}  // namespace vellix::library
