#pragma once
// Plots one footprint (.kicad_mod) the way `kicad-cli fp export svg` does: every layer, back
// layers first, the page fitted to the drawing.

#include <string>
#include <string_view>
#include <vector>

#include "sexpr.hpp"

namespace plotters {

struct FootprintPlotResult {
  std::string svg;    // empty when nothing was plotted
  std::string error;  // why, when svg is empty
};

// `root` is the parsed file (a `footprint` or, before KiCad 6, a `module` list). `layers`
// limits the plot to those layers when not empty. `file_name` goes into the title.
FootprintPlotResult plot_footprint(const Node& root, std::string_view file_name,
                                   const std::vector<std::string>& layers);

// The layers a pad's (layers ...) list names, with "*.Cu" and "F&B.Cu" spelt out.
std::vector<std::string> expand_layers(const Node* layers);

}  // namespace plotters
