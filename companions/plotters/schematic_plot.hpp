#pragma once
// Plots a schematic sheet (.kicad_sch) the way Eeschema's SVG export does: the whole page
// with its paper colour and drawing-sheet frame, every placed symbol, wires and notes.

#include <string>
#include <string_view>

#include "sexpr.hpp"

namespace plotters {

struct SheetPlotResult {
  std::string svg;    // empty on failure
  std::string error;  // why, when svg is empty
};

// `root` is the parsed `kicad_sch` list. `sheet_file` (the schematic's file name) goes into
// the title block, `plot_file` (the SVG's) into the document title.
SheetPlotResult plot_schematic(const Node& root, std::string_view sheet_file, std::string_view plot_file);

}  // namespace plotters
