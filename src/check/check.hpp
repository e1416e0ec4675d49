#pragma once
// Do a chip's symbol, footprint and 3D model agree? Pure: the parsed sources
// and the model's measured box in, findings out. Every limit the findings use
// sits in one table (`Thresholds`), and every finding names the numbers it
// compared.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kicad/parts.hpp"

namespace vellix::check {

struct Thresholds {
  // Off centre: the model's centre on the board drifts from the footprint's
  // by more than `centre_drift_mm`, or by more than this share of the
  // footprint's larger side (the stricter of the two, for tiny parts).
  double centre_drift_mm = 0.5;
  double centre_drift_fraction = 0.10;
  // Turned a quarter: the model is not square (its sides differ by at least
  // `model_square_ratio`), the footprint leans the other way (its sides
  // differ by at least `footprint_square_ratio`; the courtyard's even margin
  // makes a footprint look squarer than its part).
  double model_square_ratio = 1.10;
  double footprint_square_ratio = 1.05;
  // Wrong scale: the model's size over the footprint's (the geometric mean
  // of both sides' ratios) lies outside what right models show
  // (`scale_right_low` .. `scale_right_high`, widened by `scale_tolerance`),
  // and divided by one of the unit slips it lies inside.
  std::array<double, 4> scale_factors{25.4, 2.54, 0.394, 0.0394};
  double scale_right_low = 0.5;
  double scale_right_high = 1.2;
  double scale_tolerance = 0.10;
  // Sunk: the model's top at or below this height.
  double sunk_top_mm = 0.0;
  // Seating plane: a surface-mount model's lowest point within this of the
  // board; a through-hole model's body no deeper than this into it.
  double seat_tolerance_mm = 0.1;
  // Leads on copper: a contact's centre counts when it lies on a pad grown by
  // `contact_margin_mm`; the leads fit when at least `leads_fit_share` do.
  double contact_margin_mm = 0.1;
  double leads_fit_share = 0.75;
  // The pin-1 mark points the other way from pad 1 by more than this.
  double mark_turn_deg = 60;
  // How many unmatched numbers one finding lists.
  std::size_t listed_numbers = 10;
};

inline constexpr Thresholds default_thresholds{};

// One [low, high] pair per axis (x, y, z), millimetres.
using Box3 = std::array<std::array<double, 2>, 3>;

// Where KiCad puts the model: its own box turned, scaled and moved by the
// footprint's (model ...) entry, then laid on the board (y down, z up).
Box3 place_model(const Box3& model_box, const kicad::ModelPlacement& placement);

// What the model probe read from the STEP (model frame, z up).
struct ModelProbe {
  Box3 box{};
  std::optional<Box3> body;                  // the body apart from the leads
  std::vector<kicad::Rect> contacts;         // faces on the seating plane, x/y as in the model
  std::optional<std::array<double, 3>> mark;  // the pin-1 mark's centre
};

// The probe's JSON; nothing when it is not one.
std::optional<ModelProbe> parse_probe(std::string_view json);

struct Sources {
  std::string mpn;
  std::optional<kicad::SymbolPins> symbol;  // nothing: the chip has no symbol
  kicad::Footprint footprint;
  std::optional<Box3> model_box;  // nothing: no model measured
  bool has_model = false;  // a model file exists, measured or not
  std::optional<ModelProbe> probe;  // nothing: the model's geometry was not read
  std::string probe_note;           // why not, when there is a model
};

enum class FindingKind {
  pin_without_pad,
  pad_without_pin,
  off_centre,
  turned,
  wrong_scale,
  sunk,
  floating,
  pin1_wrong_side,
  back_side,
  other_footprint,
  pin_on_bare_pad,
  out_of_range,  // the drawing reaches past what KiCad can hold: nothing is drawn
};

std::string_view kind_name(FindingKind kind);  // "off_centre", ...

struct Finding {
  FindingKind kind;
  std::string message;  // one line, starting lower case, numbers in it
  std::vector<std::pair<std::string, double>> values;  // the compared numbers, named
  std::vector<std::string> numbers;                    // pin or pad numbers it names
};

struct Placement {
  kicad::Rect extent;            // the footprint's, on the board
  std::string extent_source;     // "courtyard", "fabrication outline" or "pads"
  std::optional<Box3> model;     // placed on the board
  std::vector<kicad::Rect> contacts;  // the model's lead contacts, placed
  std::size_t contacts_on_copper = 0;
  std::optional<kicad::Point> mark;   // the model's pin-1 mark, placed
};

struct Report {
  std::string mpn;
  std::optional<std::size_t> pins;  // distinct pin numbers, when there is a symbol
  std::size_t pads = 0;             // distinct pad numbers
  std::optional<Placement> placement;
  std::vector<Finding> findings;
  std::vector<std::string> notes;  // what could not be checked, and why
};

Report check_chip(const Sources& sources, const Thresholds& limits = default_thresholds);

// "8 pins ↔ 8 pads; 24 of 24 lead contacts on copper" (with notes for what was skipped).
std::string summary(const Report& report);

nlohmann::ordered_json to_json(const Report& report);

// Numbers in the order a person counts them: "2" before "10", "A2" before "A10".
bool natural_less(std::string_view a, std::string_view b);

// The fit picture: the footprint's pads, courtyard and fabrication outline on
// the dark canvas, the placed model's outline as a dashed teal rectangle, its
// lead contacts as teal patches, pin 1 ringed and the model's pin-1 mark as a
// teal dot.
std::string fit_svg(const kicad::Footprint& footprint, const Report& report);

}  // namespace vellix::check
