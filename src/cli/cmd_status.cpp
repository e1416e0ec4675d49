#include <algorithm>
#include <vector>

#include "cli/console.hpp"
#include "cli/args.hpp"
#include "cli/suggest.hpp"
#include "cli/inspect.hpp"
#include "cli/machine_reports.hpp"
#include "library/chip_state.hpp"
#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"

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
  for (const std::string& name : names) {
    // A chip that vanished since the listing is left out. One listing of
    // its directory answers every question about its files.
    auto chip = chip::open_chip_viewed(root, name);
    if (!chip) continue;
    const library::ChipAssessment a = library::assess_chip(*chip);
    if (!json) {
      plain_line(library_status_line(a, width));
      continue;
    }
    if (!first) stream.put(",");
    first = false;
    stream.put(library_status_entry(a));
  }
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
