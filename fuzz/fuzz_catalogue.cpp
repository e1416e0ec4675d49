// libFuzzer target: what the catalogue reads from a chip directory (the
// symbol's properties, the errors file, the directory's own name) and the page
// it makes of them. Whatever the bytes, the page holds exactly our two script
// elements and no tag of the library's making, and its data shards no markup.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "catalogue/chip_text.hpp"
#include "tools/utf8.hpp"

using namespace vellix::catalogue;

namespace {

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Chip chip;
  chip.mpn = vellix::tools::utf8_lossy(bytes.substr(0, 64));
  chip.symbol_svg = chip.mpn + "-symbol.svg";
  if (auto facts = symbol_facts(bytes)) {
    chip.description = facts->description;
    chip.keywords = facts->keywords;
    chip.datasheet = facts->datasheet;
    chip.footprint = facts->footprint;
    chip.pin_count = facts->pin_count;
  }
  if (auto errors = kind_errors(bytes)) {
    for (std::size_t i = 0; i < errors->size() && i < chip.kinds.size(); ++i) {
      chip.kinds[i] = {KindState::failed, (*errors)[i].second, innermost_message((*errors)[i].second)};
    }
  }
  PageHead head;
  head.title = chip.description;
  head.data_url = ".index.data/g1/";
  PageWriter writer(std::move(head));
  std::vector<PageFile> files;
  writer.add(chip, files);
  const std::string html = writer.finish(files);
  for (const PageFile& f : files) {
    if (f.text.find_first_of("<>&") != std::string::npos) std::abort();
  }
  if (count(html, "<script") != 2 || count(html, "</script") != 2) std::abort();
  if (count(html, "<img") != 1) std::abort();
  if (count(html, "<a href=\"http") > 1) std::abort();
  return 0;
}
