#pragma once
// What the check needs from a STEP model, read with OCCT: its exact box, the
// faces that meet the seating plane (where the leads touch the copper), the
// body apart from the leads, and a pin-1 mark where the model paints one.
// Model millimetres, z up, as the file has them.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vellix::probe {

using Box3 = std::array<std::array<double, 2>, 3>;

// One face touching the seating plane, as its box on the plane.
struct Contact {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct Probe {
  Box3 box{};
  std::optional<Box3> body;            // nothing: the leads and body share one colour
  std::vector<Contact> contacts;       // at most max_contacts
  std::optional<std::array<double, 3>> mark;  // the mark's centre
};

inline constexpr std::size_t max_contacts = 4096;

// Quiets OCCT's console output and turns its crashes into exceptions; once, first.
void init_occt();

// Reads the file; false with `error` set when it holds no usable geometry.
bool probe_step(const std::string& path, Probe& out, std::string& error);

// One line of JSON: {"box":…,"body":…,"contacts":[[x0,y0,x1,y1],…],"mark":[x,y,z]|null}.
std::string to_json(const Probe& probe);

}  // namespace vellix::probe
