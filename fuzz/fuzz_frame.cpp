// libFuzzer target: the framing of thumbnails on arbitrary bytes: the drawing
// extent and view-box fit of a footprint plot, and the drawn units, sheet
// layout and plotted texts of the symbol crop.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render_sym/sheet.hpp"
#include "theme/extent.hpp"
#include "theme/theme.hpp"

using namespace vellix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto box = theme::drawing_extent(text)) {
    if (!(box->w >= 0) || !(box->h >= 0)) std::abort();  // never negative, never NaN
    const std::string fitted = theme::fit_view_box(text, *box);
    if (fitted != text && fitted.find("viewBox=\"") == std::string::npos) std::abort();
  }
  const std::string footprint = theme::theme_footprint_svg(text, theme::Framing::fit_drawing);
  if (footprint.empty() && !text.empty() && text.find("<svg") != std::string_view::npos) std::abort();

  const std::string drawn = render_sym::drawn_units(text);
  if (drawn.size() > text.size()) std::abort();
  const render_sym::SheetLayout layout = render_sym::sheet_layout(drawn);
  if (!std::isfinite(layout.at.x) || !std::isfinite(layout.at.y)) std::abort();
  const auto points = render_sym::plotted_text_points(text, layout.at, render_sym::symbol_points(drawn));
  for (const auto& p : points) {
    if (std::isnan(p.x) || std::isnan(p.y)) std::abort();
  }
  return 0;
}
