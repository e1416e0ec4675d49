// libFuzzer target: the symbol crop (points, box, size attributes) on
// arbitrary bytes, read both as a symbol block and as the plotted SVG.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render_sym/geometry.hpp"

using namespace vellix::render_sym;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto points = symbol_points(text);
  for (const Point& p : points) {
    if (!std::isfinite(p.x) && !std::isinf(p.x)) std::abort();  // never NaN
    if (!std::isfinite(p.y) && !std::isinf(p.y)) std::abort();
  }
  const auto box = crop_box(points);
  if (box.has_value() == points.empty()) std::abort();
  const CropBox crop = box.value_or(CropBox{0, 0, 1, 1});
  if (crop.width < 0 || crop.height < 0) std::abort();

  const std::string cropped = crop_svg_size(text, crop);
  if (cropped.find("mm\" viewBox=\"") == std::string::npos && cropped != text) std::abort();
  return 0;
}
