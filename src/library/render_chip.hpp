#pragma once
// The render driver: renders the asked kinds of one opened chip in the order
// of chip::all_kinds, keeps its ".thumb-pending" / ".thumb-errors.json" in
// step when asked, and writes its manifest. What happens is told to a sink
// the caller supplies; nothing here prints. `once`, `rerender` and `scan` all
// render through render_chip.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "manifest/manifest.hpp"
#include "render_3d/render_3d.hpp"
#include "tools/error.hpp"
#include "tools/files.hpp"

namespace vellix::library {

struct KindFailure {
  std::string kind;  // chip::info(kind).name
  std::string message;
  bool no_source = false;  // skipped for want of its source, not failed
  std::vector<std::string> causes{};  // the messages under `message`, outermost first
};

struct RenderOutcome {
  std::string mpn;
  // In render order: every asked kind that was skipped or whose renderer failed.
  std::vector<KindFailure> failures;
  std::array<bool, chip::kind_count> rendered_kinds{};  // indexed by chip::Kind
  // The manifest the driver built and wrote (or tried to write); nothing when
  // the chip directory was gone by then.
  std::optional<manifest::Manifest> manifest;
  // All rendered, but the chip was marked pending again while it rendered
  // (its sources changed): the new marker stays for the next scan.
  bool marked_again = false;

  bool rendered(chip::Kind k) const { return rendered_kinds[static_cast<std::size_t>(k)]; }
  bool all_rendered() const {
    for (bool r : rendered_kinds) {
      if (!r) return false;
    }
    return true;
  }
};

// What the driver reports as it goes, in this order per kind and then once
// for the manifest. Members left empty are not called.
struct RenderSink {
  std::function<void(chip::Kind)> skipped;  // the kind has no source (Pass::pending only)
  std::function<void(chip::Kind, const std::filesystem::path& output)> rendered;
  std::function<void(chip::Kind, std::string_view message)> failed;  // outermost message
  std::function<void(const std::filesystem::path& manifest)> manifest_written;
  std::function<void(std::string_view message)> manifest_failed;
  // A full render whose chip was marked pending again meanwhile (Pass::pending only).
  std::function<void(std::string_view mpn)> marked_again;
};

// Status lines: `ok` for successes, `warn` for skips and failures.
struct RenderLines {
  std::function<void(std::string_view)> ok;
  std::function<void(std::string_view)> warn;
};

// The lines `once` and `scan` print: "sym  → {path}", "fp   skipped: no
// .kicad_mod", "3d   failed: {message}", "manifest → {path}" and
// "manifest write failed: {message}".
RenderSink status_lines(RenderLines lines);

// `source` is the kind's source file as the driver read it, or null when the
// driver could not read it (the renderer then tries and says why).
using Renderer = std::function<tools::Status(const chip::ChipDir&, const tools::FileRead* source)>;

// One renderer per kind, replaceable so the driver's bookkeeping can be
// exercised without the outside programs. Indexed by chip::Kind.
using Renderers = std::array<Renderer, chip::kind_count>;

// render_symbol, render_footprint and render_3d.
Renderers default_renderers();
// The same with the 3D renderer's request concurrency and progress report.
Renderers default_renderers(const render_3d::Render3dOptions& threed);

enum class Pass {
  // `once` and `scan`: a kind without its source is skipped and recorded as a
  // failure; after the kinds, a full render removes the pending marker and
  // the errors file, anything less rewrites the errors file.
  pending,
  // `rerender`: each asked kind's renderer runs even without its source (it
  // says what is missing); the marker and the errors file are left alone.
  forced,
};

struct RenderOptions {
  Pass pass = Pass::pending;
  Renderers renderers = default_renderers();
};

// Renders `kinds` of `chip`, records what each was made from in the chip's
// state file (best effort), and writes its manifest. Fails only when the
// pending marker cannot be removed after a full render ("rm {path}: {err}"),
// and then writes no manifest; kinds that fail or are skipped are recorded in
// the outcome instead.
tools::Result<RenderOutcome> render_chip(const chip::ChipDir& chip, chip::KindSet kinds,
                                         const RenderSink& sink, const RenderOptions& options = {});

// The ".thumb-errors.json" document: one member per failure, keys in byte order.
std::string errors_document(const std::vector<KindFailure>& failures);

}  // namespace vellix::library
