/*
 * Writes the catalogue page for the library and reports where it went and how many chips it lists.
 * The command handler prepares standard output and turns a failure into exit status 1, while the
 * writing function only returns false, leaving its caller to decide what a failure means.
 */
#include <string>

#include "cli/console.hpp"
#include "cli/args.hpp"
#include "cli/catalogue_page.hpp"
#include "cli/inspect.hpp"
#include "cli/machine_reports.hpp"
#include "library/catalogue_read.hpp"
#include "chip/layout.hpp"
#include "manifest/json_writer.hpp"

namespace vellix::cli {

bool write_catalogue_page(const std::string& out, bool json) {
  const std::filesystem::path root = chip::library_root();
  // Without a path of its own the page goes into the library root under the standard catalogue
  // name; a relative path is taken from the current directory.
  const std::filesystem::path page =
      out.empty() ? root / library::catalogue_file : std::filesystem::path(out);
  auto written = library::write_catalogue(root, page);
  if (!written) {
    // "listing /x" alone does not say what went wrong: the cause goes along.
    error_line("catalogue failed: " + written.error().describe_chain());
    return false;
  }
  ok_line("catalogue \u2192 " + written->path.string() + " (" + std::to_string(written->chips) +
          (written->chips == 1 ? " chip)" : " chips)"));
  if (json) {
    write_json_line(manifest::compact_json({{"chips", written->chips},
                                            {"library", root.string()},
                                            {"page", written->path.string()},
                                            {"schema", json_schema}}));
  }
  return true;
}

void run_catalogue(const Cli& cli) {
  const bool json = !cli.value("json").empty();
  // Must come before the first line is printed, since from here on standard output is reserved for
  // the JSON report.
  if (json && !begin_json_output()) {
    error_line("catalogue failed: cannot set standard output aside");
    exit_with(1);
  }
  (void)warn_library_root(chip::library_root());
  if (!write_catalogue_page(cli.value("out"), json)) exit_with(1);
}

}  // namespace vellix::cli
