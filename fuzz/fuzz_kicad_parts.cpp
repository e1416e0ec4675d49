// libFuzzer target: the part readers and the check on arbitrary bytes, read
// both as a symbol library and as a footprint; the fit picture of whatever
// footprint comes out must still be one whole document.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "check/check.hpp"
#include "kicad/parts.hpp"

using namespace vellix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kicad::ReadLimits limits;
  limits.max_nodes = 1u << 16;

  auto pins = kicad::read_symbol_pins(text, limits);
  if (pins) {
    for (const std::string& n : pins->numbers) {
      if (n.empty()) std::abort();
    }
  }
  auto fp = kicad::read_footprint(text, limits);
  if (!fp) return 0;
  check::Sources sources;
  sources.mpn = "FUZZ";
  sources.footprint = *fp;
  if (pins) sources.symbol = *pins;
  sources.model_box = check::Box3{{{-1, 1}, {-1, 1}, {0, 1}}};
  const check::Report report = check::check_chip(sources);
  const std::string svg = check::fit_svg(*fp, report);
  if (svg.rfind("<?xml", 0) != 0 || svg.substr(svg.size() - 7) != "</svg>\n") std::abort();
  return 0;
}
