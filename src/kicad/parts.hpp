#pragma once
// What the checks need from a symbol library and a footprint, read from text.
// Pure: text in, plain data out; a file that cannot be read gives an error
// naming why, never a crash.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kicad/sexpr.hpp"
#include "tools/error.hpp"

namespace vellix::kicad {

struct SymbolPins {
  std::string name;                  // the symbol the pins belong to
  std::vector<std::string> numbers;  // every pin of every unit, hidden ones too, in file order
  std::string footprint;             // the `Footprint` property ("Lib:Name"), or empty
  std::vector<std::string> fp_filters;  // `ki_fp_filters`, split at spaces (globs)
};

// The first symbol of a .kicad_sym library (the one vellix renders), following
// `extends` to the symbol it derives from. Pins without a number are skipped.
tools::Result<SymbolPins> read_symbol_pins(std::string text, const ReadLimits& limits = {});

struct Point {
  double x = 0;
  double y = 0;
};

// Footprint millimetres, y pointing down, as in the file.
struct Rect {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  double width() const { return max_x - min_x; }
  double height() const { return max_y - min_y; }
  Point centre() const { return {(min_x + max_x) / 2, (min_y + max_y) / 2}; }
};

struct Pad {
  std::string number;  // empty for mounting holes, fiducials and the like
  Point at;
  double width = 0;
  double height = 0;
  double angle_deg = 0;  // as written: counter-clockwise on the board, y down
  bool round = false;    // circle or oval: drawn with rounded ends
  std::string type;      // "smd", "thru_hole", "np_thru_hole", "connect"
  bool front_copper = false;  // on F.Cu (or every copper layer)
  bool back_copper = false;   // on B.Cu (or every copper layer)
};

// A drawn outline on one layer, as line segments.
struct Segment {
  Point a;
  Point b;
};

// (model ...): KiCad 6 and later write (offset) in millimetres; older files
// wrote (at) in inches, which is converted here.
struct ModelPlacement {
  std::string path;
  std::array<double, 3> offset_mm{0, 0, 0};
  std::array<double, 3> scale{1, 1, 1};
  std::array<double, 3> rotate_deg{0, 0, 0};
};

struct Footprint {
  std::string name;
  std::vector<Pad> pads;
  std::vector<Segment> courtyard;  // F.CrtYd and B.CrtYd
  std::vector<Segment> fab;        // F.Fab and B.Fab
  std::optional<ModelPlacement> model;  // the first model that is not hidden
  std::string layer;          // the side it is drawn for: "F.Cu", or "B.Cu" once flipped
  bool through_hole = false;  // (attr through_hole), or any plated hole when no attr says
};

tools::Result<Footprint> read_footprint(std::string text, const ReadLimits& limits = {});

// The smallest rectangle holding the segments, or nothing for none.
std::optional<Rect> extent(const std::vector<Segment>& segments);
// The smallest rectangle holding every pad's (turned) outline, or nothing for none.
std::optional<Rect> pad_extent(const std::vector<Pad>& pads);

}  // namespace vellix::kicad
