#include "library/render_chip.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include <nlohmann/json.hpp>

#include "library/chip_state.hpp"
#include "manifest/json_writer.hpp"
#include "render_3d/render_3d.hpp"
#include "render_fp/footprint_export.hpp"
#include "render_sym/symbol_export.hpp"
#include "tools/atomic_file.hpp"
#include "tools/byte_budget.hpp"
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

// Which marker stands now: an entry's own identity, a link's not its target's.
// Rewritten in place, a marker keeps its inode but not its change time.
struct MarkerIdentity {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec ctime {};

  bool operator==(const MarkerIdentity& o) const {
    return present == o.present && dev == o.dev && ino == o.ino &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

MarkerIdentity marker_identity(const fs::path& marker) {
  MarkerIdentity id;
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0) return id;
  id.present = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.ctime = st.st_ctim;
  return id;
}

// After a pending pass: a full render clears the marker it began with and
// the errors file, anything less records its failures. A marker set again
// while the chip rendered (its sources changed) stays for the next scan.
tools::Status keep_books(RenderOutcome& outcome, const MarkerIdentity& marker_before,
                         const RenderSink& sink) {
  // Every asked kind rendered. A kind not asked for is one its caller found
  // fresh (`scan --changed`), so it does not hold the marker back.
  if (outcome.failures.empty()) {
    // Removed as a file: a marker that is a directory is refused, not emptied.
    const fs::path marker = chip_file(outcome.mpn, chip::pending_marker);
    const MarkerIdentity marker_now = marker_identity(marker);
    if (marker_now.present && !(marker_now == marker_before)) {
      outcome.marked_again = true;
      tell(sink.marked_again, outcome.mpn);
    } else if (::unlink(marker.c_str()) != 0 && errno != ENOENT) {
      auto cause = tools::ErrorChain::from_errno(errno);
      std::string message = "rm " + marker.string() + ": " + cause.message();
      return tools::with_context(std::move(cause), std::move(message));
    }
    (void)::unlink(chip_file(outcome.mpn, chip::errors_file).c_str());
  } else {
    // Best effort: a stale or missing errors file never fails the render.
    (void)tools::write_file_atomic(chip_file(outcome.mpn, chip::errors_file),
                            errors_document(outcome.failures));
  }
  return {};
}

// The kind's source, read once: the renderer works from these very bytes and
// the state records their fingerprint. A source that cannot be read here is
// left to the renderer, which says why in its own words.
std::optional<tools::FileRead> read_source(const chip::ChipDir& chip, chip::Kind k) {
  const auto& path = chip.*chip::info(k).source;
  if (!path) return std::nullopt;
  tools::FileRead read;
  auto bytes = tools::read_bytes(*path, source_size_limit(k), &read.stamp);
  if (!bytes) return std::nullopt;
  read.bytes = std::move(bytes).value();
  return read;
}

// What reading the kind's source will take, as far as can be told before:
// a source that grows meanwhile is still held to its size limit.
std::uint64_t source_size(const chip::ChipDir& chip, chip::Kind k) {
  const auto& path = chip.*chip::info(k).source;
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), source_size_limit(k));
}

// One kind's renderer; running out of memory fails the kind, not the run.
tools::Status run_renderer(const Renderer& render, const chip::ChipDir& chip,
                           const tools::FileRead* source) {
  if (!render) return tools::ErrorChain("no renderer");
  try {
    return render(chip, source);
  } catch (const std::bad_alloc&) {
    return tools::ErrorChain("out of memory");
  } catch (const std::exception& e) {
    return tools::ErrorChain(e.what());
  }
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
  sink.marked_again = [warn = lines.warn](std::string_view mpn) {
    tell(warn, std::string(mpn) +
                   " was marked pending again during the render; .thumb-pending left for the "
                   "next scan");
  };
  return sink;
}

Renderers default_renderers() { return default_renderers(render_3d::Render3dOptions{}); }

Renderers default_renderers(const render_3d::Render3dOptions& threed) {
  Renderers r;
  r[static_cast<std::size_t>(chip::Kind::sym)] = [](const chip::ChipDir& chip,
                                                     const tools::FileRead* source) {
    return render_sym::render_symbol(chip, source);
  };
  r[static_cast<std::size_t>(chip::Kind::fp)] = [](const chip::ChipDir& chip,
                                                    const tools::FileRead* source) {
    return render_fp::render_footprint(chip, source);
  };
  r[static_cast<std::size_t>(chip::Kind::three_d)] = [threed](const chip::ChipDir& chip,
                                                               const tools::FileRead* source) {
    render_3d::Render3dOptions options = threed;
    options.step = source;
    return render_3d::render_3d(chip, options);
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
  // Every output is written into the chip directory: never through a link.
  if (!chip::stays_in_library(chip)) {
    return tools::ErrorChain("chip directory is a link out of the library: " + chip.dir.string());
  }
  // The marker as the render found it: only that one may be removed after.
  const MarkerIdentity marker_before =
      marker_identity(chip_file(chip.mpn, chip::pending_marker));
  RenderOutcome outcome;
  outcome.mpn = chip.mpn;
  StateRecorder state(chip);
  for (chip::Kind k : chip::all_kinds) {
    if (!kinds.has(k)) continue;
    const chip::KindInfo& kind = chip::info(k);
    if (options.pass == Pass::pending && !(chip.*kind.source)) {
      outcome.failures.push_back({kind.name, kind.skip_message, true});
      state.no_source(k);
      tell(sink.skipped, k);
      continue;
    }
    const Renderer& render = options.renderers[static_cast<std::size_t>(k)];
    // The source's bytes are held from the read to the end of the render.
    const tools::BudgetHold room(tools::source_budget(), source_size(chip, k));
    const std::optional<tools::FileRead> source = read_source(chip, k);
    state.before(k, source ? &*source : nullptr);
    tools::Status status = run_renderer(render, chip, source ? &*source : nullptr);
    if (!status) {
      const std::string& message = status.error().message();
      state.after(k, message);
      std::vector<std::string> causes;
      for (const tools::ErrorChain* c = status.error().cause(); c != nullptr; c = c->cause()) {
        causes.push_back(c->message());
      }
      outcome.failures.push_back({kind.name, message, false, std::move(causes)});
      tell(sink.failed, k, message);
      continue;
    }
    state.after(k, std::nullopt);
    outcome.rendered_kinds[static_cast<std::size_t>(k)] = true;
    tell(sink.rendered, k, kind.output_path(chip));
  }
  // Best effort, like the errors file: without it the next run only sees
  // these kinds as stale and renders them again.
  (void)state.save();

  if (options.pass == Pass::pending) {
    if (auto kept = keep_books(outcome, marker_before, sink); !kept) return std::move(kept).error();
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
