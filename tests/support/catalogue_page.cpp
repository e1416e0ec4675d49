#include "support/catalogue_page.hpp"

#include <string>

#include "support/temp_dir.hpp"

namespace vellix::testing {

std::filesystem::path page_generation(const std::filesystem::path& page) {
  const std::string html = read_file(page);
  const std::string marker = "content=\".index.data/";
  const auto at = html.find(marker);
  if (at == std::string::npos) return {};
  const auto from = at + marker.size();
  return page.parent_path() / ".index.data" / html.substr(from, html.find('/', from) - from);
}

}  // namespace vellix::testing
