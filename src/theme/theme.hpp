#pragma once
// Restyles SVG exported by KiCad (or the schematic plotter) into the dark
// thumbnail look. Pure text-to-text functions: no I/O, no state, no errors.
// Any input, however malformed, comes back themed or unchanged, in time
// linear in its size.

#include <string>
#include <string_view>

namespace vellix::theme {

struct ViewBox {
  double x, y, w, h;
};

// The symbol operation: canvas, glow, grid and body gradient blocks behind the
// opening svg tag, KiCad's schematic colours mapped onto the theme.
std::string theme_symbol_svg(std::string_view svg);

// How the footprint operation frames the drawing. A KiCad plot's page was
// sized for everything on it, text included; once the text is gone
// `fit_drawing` shrinks the view box to what remains, and drops the paste and
// mask overlays first (theme/layers.hpp). A hand-made SVG keeps its framing
// and all it draws.
enum class Framing { keep, fit_drawing };

// The footprint operation: invisible and stroked text removed, dark canvas
// with a 1-unit grid, white backgrounds removed; no colour mapping.
std::string theme_footprint_svg(std::string_view svg, Framing framing = Framing::keep);

// CRLF -> LF, then drops the first XML declaration, the first DOCTYPE and
// every title and desc element.
std::string strip_preamble(std::string_view svg);

// Remove the leftmost, or every non-overlapping, match of `pattern`. A pattern
// that does not compile leaves the text unchanged.
std::string strip_first(std::string_view text, std::string_view pattern);
std::string strip_all(std::string_view text, std::string_view pattern);

// The first readable viewBox="x y w h"; each number that does not read as a
// decimal takes its own default, and without a match all four do.
ViewBox parse_view_box(std::string_view svg, double dx, double dy, double dw, double dh);

// One recolour row: `find` with "(?i)" put after its first "#" becomes the
// pattern, so the colour digits match in any case. Every match is replaced by
// `replacement` ("${n}" names capture group n). A pattern that does not
// compile leaves the text unchanged.
std::string recolour(std::string_view text, std::string_view find, std::string_view replacement);

// Shortest decimal that reads back as the same double, in plain notation
// (100, -50, 148.5, 207.89999999999998).
std::string format_number(double value);

}  // namespace vellix::theme
