#include "library/render_chip.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "manifest/json_writer.hpp"
#include "render_3d/render_3d.hpp"
#include "render_fp/footprint_export.hpp"
#include "render_sym/symbol_export.hpp"
#include "tools/files.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

template <typename F, typename... Args>
void tell(const F& f, Args&&... args) {
  if (f) f(std::forward<Args>(args)...);
}

// Each bookkeeping path is built from the library root as it reads now.
fs::path chip_file(std::string_view mpn, const char* name) {
  return chip::library_root() / fs::path(std::string(mpn)) / name;
}

// After a pending pass: a full render clears the marker and the errors file,
// anything less records its failures.
tools::Status keep_books(const RenderOutcome& outcome) {
  if (outcome.all_rendered()) {
    // Removed as a file: a marker that is a directory is refused, not emptied.
    const fs::path marker = chip_file(outcome.mpn, chip::pending_marker);
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) {
      auto cause = tools::ErrorChain::from_errno(errno);
      std::string message = "rm " + marker.string() + ": " + cause.message();
      return tools::with_context(std::move(cause), std::move(message));
    }
    (void)::unlink(chip_file(outcome.mpn, chip::errors_file).c_str());
  } else {
    // Best effort: a stale or missing errors file never fails the render.
    (void)tools::write_text(chip_file(outcome.mpn, chip::errors_file),
                            errors_document(outcome.failures));
  }
  return {};
}

}  // namespace

RenderSink status_lines(RenderLines lines) {
  RenderSink sink;
  sink.skipped = [warn = lines.warn](chip::Kind k) { tell(warn, chip::info(k).skip_line); };
  sink.rendered = [ok = lines.ok](chip::Kind k, const fs::path& output) {
    tell(ok, std::string(chip::info(k).column) + "→ " + output.string());
  };
  sink.failed = [warn = lines.warn](chip::Kind k, std::string_view message) {
    tell(warn, std::string(chip::info(k).column) + "failed: " + std::string(message));
  };
  sink.manifest_written = [ok = lines.ok](const fs::path& path) {
    tell(ok, "manifest → " + path.string());
  };
  sink.manifest_failed = [warn = lines.warn](std::string_view message) {
    tell(warn, "manifest write failed: " + std::string(message));
  };
  return sink;
}

Renderers default_renderers() {
  Renderers r;
  r[static_cast<std::size_t>(chip::Kind::sym)] = [](const chip::ChipDir& chip) {
    return render_sym::render_symbol(chip);
  };
  r[static_cast<std::size_t>(chip::Kind::fp)] = [](const chip::ChipDir& chip) {
    return render_fp::render_footprint(chip);
  };
  r[static_cast<std::size_t>(chip::Kind::three_d)] = [](const chip::ChipDir& chip) {
    return render_3d::render_3d(chip);
  };
  return r;
}

Renderers default_renderers(const render_3d::Render3dOptions& threed) {
  Renderers r = default_renderers();
  r[static_cast<std::size_t>(chip::Kind::three_d)] = [threed](const chip::ChipDir& chip) {
    return render_3d::render_3d(chip, threed);
  };
  return r;
}

std::string errors_document(const std::vector<KindFailure>& failures) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& f : failures) doc[f.kind] = f.message;
  return manifest::pretty_json(doc);
}

tools::Result<RenderOutcome> render_chip(const chip::ChipDir& chip, chip::KindSet kinds,
                                         const RenderSink& sink, const RenderOptions& options) {
  RenderOutcome outcome;
  outcome.mpn = chip.mpn;
  for (chip::Kind k : chip::all_kinds) {
    if (!kinds.has(k)) continue;
    const chip::KindInfo& kind = chip::info(k);
    if (options.pass == Pass::pending && !(chip.*kind.source)) {
      outcome.failures.push_back({kind.name, kind.skip_message});
      tell(sink.skipped, k);
      continue;
    }
    const Renderer& render = options.renderers[static_cast<std::size_t>(k)];
    tools::Status status =
        render ? render(chip) : tools::Status(tools::ErrorChain("no renderer"));
    if (!status) {
      const std::string& message = status.error().message();
      outcome.failures.push_back({kind.name, message});
      tell(sink.failed, k, message);
      continue;
    }
    outcome.rendered_kinds[static_cast<std::size_t>(k)] = true;
    tell(sink.rendered, k, kind.output_path(chip));
  }

  if (options.pass == Pass::pending) {
    if (auto kept = keep_books(outcome); !kept) return std::move(kept).error();
  }

  manifest::Manifest built = manifest::build_manifest(chip);
  auto written = manifest::write_manifest(chip, built);
  if (written) {
    tell(sink.manifest_written, *written);
  } else {
    tell(sink.manifest_failed, written.error().message());
  }
  // A chip that vanished while it rendered has no manifest to show.
  std::error_code ec;
  if (written || fs::is_directory(chip.dir, ec)) outcome.manifest = std::move(built);
  return outcome;
}

}  // namespace vellix::library
