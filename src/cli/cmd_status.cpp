#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.hpp"
#include "cli/args.hpp"
#include "cli/suggest.hpp"
#include "cli/inspect.hpp"
#include "cli/machine_reports.hpp"
#include "library/chip_state.hpp"
#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "tools/ordered_pool.hpp"

namespace vellix::cli {
namespace {

// Wider names are not padded further: one long MPN must not push every line.
constexpr std::size_t max_mpn_column = 32;

void run_status_all(bool json) {
  if (json && !begin_json_output()) {
    error_line("status failed: cannot set standard output aside");
    exit_with(1);
  }
  const auto root = chip::library_root();
  (void)warn_library_root(root);
  auto listed = chip::library_chips(root);
  if (!listed) {
    error_line("status failed: " + listed.error().message());
    exit_with(1);
  }
  // Only the names are held: each chip is judged and printed in turn, so
  // memory and the wait for the first line do not grow with the library.
  const std::vector<std::string> names = std::move(*listed);
  std::size_t width = 0;
  for (const std::string& name : names) {
    width = std::max(width, std::min(name.size(), max_mpn_column));
  }
  JsonStream stream;
  if (json) stream.put(library_status_head);
  bool first = true;
  // Chips are judged on every core (mostly waiting on the file system) and
  // printed strictly in listing order, as each one's turn comes.
  tools::for_each_ordered(
      names.size(), tools::reading_threads(), [](std::size_t) { return 0; },
      [&](std::size_t i, int) -> std::optional<std::string> {
        // A chip that vanished since the listing is left out. One listing of
        // its directory answers every question about its files.
        auto chip = chip::open_chip_viewed(root, names[i]);
        if (!chip) return std::nullopt;
        const library::ChipAssessment a = library::assess_chip(*chip);
        return json ? library_status_entry(a) : library_status_line(a, width);
      },
      [&](std::size_t, std::optional<std::string> text) {
        if (!text) return true;
        if (!json) {
          plain_line(*text);
          return true;
        }
        if (!first) stream.put(",");
        first = false;
        stream.put(*text);
        return true;
      });
  if (json) {
    stream.put(library_status_tail(root));
    stream.end();
  }
}

}  // namespace

void run_status(const Cli& cli) {
  const bool json = !cli.value("json").empty();
  if (!cli.value("all").empty()) {
    run_status_all(json);
    return;
  }
  if (json && !begin_json_output()) {
    error_line("status failed: cannot set standard output aside");
    exit_with(1);
  }
  const std::string& mpn = cli.value("mpn");
  auto chip = chip::open_chip(mpn);
  if (!chip) {
    error_line(chip.error().message());
    hint_chip_case(mpn);
    exit_with(1);
  }
  if (json) {
    write_json_line(chip_status_json(*chip, library::assess_chip(*chip)));
    return;
  }
  for (const auto& line : status_lines(*chip)) plain_line(line);
  // Only a person at a terminal sees the extra line; what scripts read of
  // the five lines stays as it was.
  if (stdout_is_terminal()) {
    plain_line("  " + padded_label("freshness", 11) +
               freshness_words(library::assess_chip(*chip)));
  }
}

}  // namespace vellix::cli
