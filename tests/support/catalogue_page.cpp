/*
 * Helpers for catalogue tests: one reads from a written page which data directory it uses, the
 * other runs the catalogue command after a settling wait.
 */
#include "support/catalogue_page.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace vellix::testing {

// A page containing content=".index.data/g1/x" gives .index.data/g1 beside the page; without the
// marker the result is an empty path.
std::filesystem::path page_generation(const std::filesystem::path& page) {
  const std::string html = read_file(page);
  const std::string marker = "content=\".index.data/";
  const auto at = html.find(marker);
  if (at == std::string::npos) return {};
  const auto from = at + marker.size();
  return page.parent_path() / ".index.data" / html.substr(from, html.find('/', from) - from);
}

ProgramResult write_catalogue_settled(const std::filesystem::path& library,
                                      const std::filesystem::path& cache) {
  // The settle time is 50 ms; this is a lower bound, never a timing assertion.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  RunOptions o;
  o.env["TESSLING_LIBRARY"] = library.string();
  o.env["XDG_CACHE_HOME"] = cache.string();
  return run_vellix({"catalogue"}, o);
}

}  // namespace vellix::testing
