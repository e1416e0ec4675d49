#include <string>

#include "cli/console.hpp"
#include "cli/args.hpp"
#include "cli/catalogue_page.hpp"
#include "library/catalogue_read.hpp"
#include "chip/layout.hpp"

namespace vellix::cli {

bool write_catalogue_page(const std::string& out) {
  const std::filesystem::path root = chip::library_root();
  const std::filesystem::path page =
      out.empty() ? root / library::catalogue_file : std::filesystem::path(out);
  auto written = library::write_catalogue(root, page);
  if (!written) {
    error_line("catalogue failed: " + written.error().message());
    return false;
  }
  ok_line("catalogue \u2192 " + written->path.string() + " (" + std::to_string(written->chips) +
          (written->chips == 1 ? " chip)" : " chips)"));
  return true;
}

void run_catalogue(const Cli& cli) {
  if (!write_catalogue_page(cli.value("out"))) exit_with(1);
}

}  // namespace vellix::cli
