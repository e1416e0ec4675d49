#include <optional>
#include <string>
#include <string_view>

#include "chip/chip_lock.hpp"
#include "cli/chip_turn.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/machine_reports.hpp"
#include "cli/suggest.hpp"
#include "library/render_chip.hpp"

namespace vellix::cli {
namespace {

// "all" or one kind's name.
std::optional<chip::KindSet> kinds_named(std::string_view value) {
  if (value == "all") return chip::KindSet::all();
  if (auto k = chip::parse_kind(value)) return chip::KindSet::only(*k);
  return std::nullopt;
}

}  // namespace

void run_rerender(const Cli& cli) {
  const std::string& mpn = cli.value("mpn");
  const std::string& kind = cli.value("kind");
  const bool json = !cli.value("json").empty();
  if (json && !begin_json_output()) {
    error_line("rerender failed: cannot set standard output aside");
    exit_with(1);
  }

  auto opened = chip::open_chip(mpn);
  if (!opened) {
    error_line(opened.error().message());
    hint_chip_case(mpn);
    exit_with(1);
  }
  // Checked before any renderer runs, and before waiting for another
  // process's render, so a rejected value renders nothing at once.
  const std::optional<chip::KindSet> kinds = kinds_named(kind);
  if (!kinds) {
    std::string wanted = "all";
    for (chip::Kind k : chip::all_kinds) wanted += "|" + std::string(chip::info(k).name);
    error_line("unknown --kind `" + kind + "`; want " + wanted);
    exit_with(1);
  }
  const chip::ChipLock turn = take_chip_turn(cli, mpn, "rerender failed");

  library::RenderSink sink;
  sink.rendered = [](chip::Kind k, const std::filesystem::path& output) {
    ok_line(std::string(chip::info(k).column) + "→ " + output.string());
  };
  sink.failed = [](chip::Kind k, std::string_view message) {
    error_line(std::string(chip::info(k).name) + " failed: " + std::string(message));
  };
  std::optional<std::filesystem::path> manifest_path;
  sink.manifest_written = [&manifest_path](const std::filesystem::path& path) {
    ok_line("manifest → " + path.string());
    manifest_path = path;
  };
  sink.manifest_failed = [](std::string_view message) {
    warn_line("manifest write failed: " + std::string(message));
  };
  // Forced: the marker and errors file belong to `once` and `scan`.
  auto rendered = library::render_chip(*opened, *kinds, sink, {.pass = library::Pass::forced});
  if (json) {
    RerenderResult result{opened->mpn, {}, {}, manifest_path};
    if (rendered) {
      for (chip::Kind k : chip::all_kinds) {
        if (kinds->has(k)) result.kinds.emplace_back(chip::info(k).name, rendered->rendered(k));
      }
      result.failures = rendered->failures;
    }
    write_json_line(rerender_json(result));
  }
  // A forced pass keeps no books, so it cannot fail as a whole.
  if (!rendered || !rendered->failures.empty()) exit_with(3);
}

}  // namespace vellix::cli
