/*
 * Compares a chip's symbol, footprint and 3D model and reports where they disagree. check_chip
 * drives it: it matches pin numbers with pad numbers, checks what the files say by themselves,
 * puts the model on the board with place_model, then judges the placement by the model's lead
 * contacts when there are enough of them, else by its bounding box. The checks append to one
 * Report, and lead_findings also writes its contact count back into the Placement. summary,
 * to_json and fit_svg then render the finished Report as a line of text, a JSON document and a
 * picture. Board coordinates are millimetres with y down, and a Box3 holds a {min, max} pair for
 * x, y and z.
 */
#include "check/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "theme/palette.hpp"
#include "tools/decimal.hpp"

namespace vellix::check {

namespace {

constexpr auto fixed = &tools::fixed_decimal;

using Vec3 = std::array<double, 3>;

// Turns `p` by `degrees` about one axis, right-handed.
Vec3 turn(const Vec3& p, int axis, double degrees) {
  // The two axes that move are taken in cyclic order, which keeps the turn right-handed for each
  // axis: axis 2 gives u = 0 and v = 1, so (1, 0, 0) turned by 90 becomes (0, 1, 0).
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  Vec3 out = p;
  // Both lines read from `p`, not from `out`: the second needs the old u value, which `out` has
  // lost by then.
  out[u] = p[u] * c - p[v] * s;
  out[v] = p[u] * s + p[v] * c;
  return out;
}

std::string mm(double v) {
  if (std::abs(v) < 0.005) v = 0;  // no "-0.00"
  // The largest double has 309 digits before the point; with sign, point and two decimals that is
  // 313 characters.
  char buf[512];  // the plain form of any double fits
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string size_text(double w, double h) { return mm(w) + " × " + mm(h) + " mm"; }

std::string point_text(kicad::Point p) { return "(" + mm(p.x) + ", " + mm(p.y) + ")"; }

// Splits into runs of digits and of anything else.
std::vector<std::string_view> runs(std::string_view s) {
  // "A10" becomes "A" and "10". No run is ever empty, so natural_less may read the first character
  // of each.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
    std::size_t j = i;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) != 0) == digit) ++j;
    // The runs are views into the caller's text, which must outlive them.
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Drops duplicates and sorts in counting order. The set difference, the binary search and the pad
// and pin counts in this code rest on lists made here.
std::vector<std::string> sorted_set(const std::vector<std::string>& items) {
  // The set orders by plain characters, where "10" comes before "2", so it only removes
  // duplicates; the sort below sets the final order.
  std::set<std::string> unique(items.begin(), items.end());
  std::vector<std::string> out(unique.begin(), unique.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return natural_less(a, b); });
  return out;
}

// Joins at most `limit` entries and counts the rest: five numbers "1" to "5" with a limit of 3
// give "1, 2, 3 and 2 more".
std::string listed(const std::vector<std::string>& numbers, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += numbers[i];
  }
  if (numbers.size() > limit) out += " and " + std::to_string(numbers.size() - limit) + " more";
  return out;
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Both lists must be sorted by natural_less, the order the set differences walk them in, so pass
// them through sorted_set first. Since natural_less ties only on identical strings, pin "01" does
// not match pad "1".
void pin_findings(const std::vector<std::string>& pins, const std::vector<std::string>& pads,
                  const Thresholds& limits, std::vector<Finding>& out) {
  std::vector<std::string> no_pad, no_pin;
  std::set_difference(pins.begin(), pins.end(), pads.begin(), pads.end(), std::back_inserter(no_pad),
                      [](const auto& a, const auto& b) { return natural_less(a, b); });
  std::set_difference(pads.begin(), pads.end(), pins.begin(), pins.end(), std::back_inserter(no_pin),
                      [](const auto& a, const auto& b) { return natural_less(a, b); });
  if (!no_pad.empty()) {
    // The count is the full number, while the message and the number list stop at the same limit.
    // Taking the smaller of the two keeps the end iterator inside the list.
    out.push_back({FindingKind::pin_without_pad,
                   plural(no_pad.size(), "pin", "pins") + " without a pad: " +
                       listed(no_pad, limits.listed_numbers),
                   {{"count", static_cast<double>(no_pad.size())}},
                   std::vector<std::string>(no_pad.begin(),
                                            no_pad.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 no_pad.size(), limits.listed_numbers)))});
  }
  if (!no_pin.empty()) {
    out.push_back({FindingKind::pad_without_pin,
                   plural(no_pin.size(), "pad", "pads") + " without a pin: " +
                       listed(no_pin, limits.listed_numbers),
                   {{"count", static_cast<double>(no_pin.size())}},
                   std::vector<std::string>(no_pin.begin(),
                                            no_pin.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 no_pin.size(), limits.listed_numbers)))});
  }
}

// Which outline stands for the footprint on the board.
std::optional<std::pair<kicad::Rect, std::string>> footprint_extent(const kicad::Footprint& fp) {
  // The first outline that exists wins: courtyard, then fabrication outline, then pads. The name
  // goes along because messages, the JSON and the summary say what the model was measured against.
  if (auto r = kicad::extent(fp.courtyard)) return std::pair{*r, std::string("courtyard")};
  if (auto r = kicad::extent(fp.fab)) return std::pair{*r, std::string("fabrication outline")};
  if (auto r = kicad::pad_extent(fp.pads)) return std::pair{*r, std::string("pads")};
  return std::nullopt;
}

// Judges the placed model by its bounding box alone. `p.model` must be set, as it is read without
// a check. lead_findings also calls this, with a list of its own, to pick out a wrong scale.
void placement_findings(const Placement& p, const Thresholds& limits, std::vector<Finding>& out) {
  const Box3& m = *p.model;
  const double mw = m[0][1] - m[0][0], mh = m[1][1] - m[1][0];
  const double fw = p.extent.width(), fh = p.extent.height();
  const std::string& what = p.extent_source;

  // This tests the top of the model, not its bottom: only a model whose highest point lies at or
  // under the limit is reported here.
  if (m[2][1] <= limits.sunk_top_mm) {
    out.push_back({FindingKind::sunk,
                   "model sunk under the board: its top at z = " + mm(m[2][1]) + " mm (limit " +
                       mm(limits.sunk_top_mm) + " mm)",
                   {{"model_top_mm", m[2][1]}, {"limit_mm", limits.sunk_top_mm}},
                   {}});
  }
  // The ratios below divide by these sizes, so a flat or empty box ends the check here, after the
  // sunk test, which needs no width.
  if (!(mw > 0 && mh > 0 && fw > 0 && fh > 0)) return;

  // The size ratio does not depend on which way the model is turned.
  const double ratio = std::sqrt((std::max(mw, mh) / std::max(fw, fh)) * (std::min(mw, mh) / std::min(fw, fh)));
  // The accepted window is widened by the tolerance at both ends: 0.8 to 1.2 with a tolerance of
  // 0.1 becomes 0.72 to 1.32.
  const double low = limits.scale_right_low * (1 - limits.scale_tolerance);
  const double high = limits.scale_right_high * (1 + limits.scale_tolerance);
  if (ratio < low || ratio > high) {
    for (const double factor : limits.scale_factors) {
      // Tests whether removing a known factor brings the ratio back into the window. A 254 × 127
      // model on a 10 × 5 outline has the ratio 25.4; undoing a factor of 25.4 gives 1. When no
      // factor explains the ratio, nothing is reported about the size and the centre and turn
      // checks still run.
      const double undone = ratio / factor;
      if (undone >= low && undone <= high) {
        char factor_text[32];
        std::snprintf(factor_text, sizeof factor_text, "%g", factor);
        out.push_back({FindingKind::wrong_scale,
                       "model scaled ×" + std::string(factor_text) + ": model " + size_text(mw, mh) +
                           " against the " + what + " " + size_text(fw, fh) + " (size ratio " +
                           mm(ratio) + ", a right model " + mm(low) + " to " + mm(high) + ")",
                       {{"model_width_mm", mw},
                        {"model_height_mm", mh},
                        {"footprint_width_mm", fw},
                        {"footprint_height_mm", fh},
                        {"size_ratio", ratio},
                        {"factor", factor}},
                       {}});
        // Centre and turn mean nothing on a model of the wrong size.
        return;
      }
    }
  }

  const kicad::Point mc{(m[0][0] + m[0][1]) / 2, (m[1][0] + m[1][1]) / 2};
  const kicad::Point fc = p.extent.centre();
  const double drift = std::hypot(mc.x - fc.x, mc.y - fc.y);
  // The stricter of a fixed distance and a share of the longer side applies, so small parts get a
  // tighter limit: a 4 mm outline with a fraction of 0.1 allows 0.4 mm at most.
  const double drift_limit =
      std::min(limits.centre_drift_mm, limits.centre_drift_fraction * std::max(fw, fh));
  if (drift > drift_limit) {
    out.push_back({FindingKind::off_centre,
                   "model off centre by " + mm(drift) + " mm (limit " + mm(drift_limit) +
                       " mm): model centre " + point_text(mc) + ", " + what + " centre " +
                       point_text(fc),
                   {{"drift_mm", drift},
                    {"limit_mm", drift_limit},
                    {"model_centre_x_mm", mc.x},
                    {"model_centre_y_mm", mc.y},
                    {"footprint_centre_x_mm", fc.x},
                    {"footprint_centre_y_mm", fc.y}},
                   {}});
  }

  const double model_aspect = std::max(mw, mh) / std::min(mw, mh);
  const double footprint_aspect = std::max(fw, fh) / std::min(fw, fh);
  // Both shapes must be clearly oblong before their long sides are compared. On a nearly square
  // part a small difference in size could flip `mw > mh` without any turn. A half turn leaves the
  // box as it was, so it can't be seen here.
  if (model_aspect >= limits.model_square_ratio && footprint_aspect >= limits.footprint_square_ratio &&
      (mw > mh) != (fw > fh)) {
    out.push_back({FindingKind::turned,
                   "model turned a quarter: model " + size_text(mw, mh) + " on the board, " + what +
                       " " + size_text(fw, fh),
                   {{"model_width_mm", mw},
                    {"model_height_mm", mh},
                    {"footprint_width_mm", fw},
                    {"footprint_height_mm", fh}},
                   {}});
  }
}


// Case-blind glob with `*` and `?`, as KiCad matches footprint filters.
bool glob_match(std::string_view pattern, std::string_view text) {
  // `star` remembers the last `*` and `resume` the text position where its match currently ends,
  // so a mismatch can go back without recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Lets the last `*` take one more character and tries again. For "*-8" against "SO-18-8",
      // the first "-" fails at "1"; the star then grows until the second "-" and the final "8"
      // match.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so the pattern matches only if nothing but stars was left in it.
  return p == pattern.size();
}

// Cuts off the library prefix, so "Package_SO:SOIC-8" gives "SOIC-8"; a name without a colon comes
// back whole. The result is a view into `name`.
std::string_view after_colon(std::string_view name) {
  const auto at = name.rfind(':');
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

// What the files alone tell: a footprint drawn for the back, a symbol naming
// another footprint, pins on pads without copper; and notes on filters and a
// moved model.
void file_findings(const Sources& sources, const std::vector<std::string>& pins, const Thresholds& limits,
                   Report& report) {
  const kicad::Footprint& fp = sources.footprint;
  bool front = false, back = false;
  // Collected over all pads, so one pad with front copper is enough to clear the copper test; the
  // layer test below still applies.
  for (const kicad::Pad& pad : fp.pads) {
    front = front || pad.front_copper;
    back = back || pad.back_copper;
  }
  if ((back && !front) || fp.layer == "B.Cu") {
    report.findings.push_back({FindingKind::back_side,
                               back && !front ? "footprint drawn for the back: its copper is only on back layers"
                                              : "footprint drawn for the back: it sits on B.Cu",
                               {},
                               {}});
  }
  if (sources.symbol) {
    const std::string& named = sources.symbol->footprint;
    // Compared without the library prefix, so the same footprint name in two libraries counts as
    // equal. If either name is empty there is nothing to compare.
    if (!named.empty() && !fp.name.empty() && after_colon(named) != after_colon(fp.name)) {
      report.findings.push_back({FindingKind::other_footprint,
                                 "symbol names footprint " + named + ", the chip's footprint is " + fp.name,
                                 {},
                                 {}});
    }
    std::vector<std::string> bare;
    for (const kicad::Pad& pad : fp.pads) {
      // The search needs `pins` sorted by natural_less, which check_chip ensures. Pads without a
      // number, or with one that no pin uses, are passed over.
      if (pad.number.empty() || !std::binary_search(pins.begin(), pins.end(), pad.number, natural_less)) continue;
      // Decided pad by pad: a number is listed even when another pad with the same number has
      // copper.
      if (pad.type == "np_thru_hole" || !(pad.front_copper || pad.back_copper)) bare.push_back(pad.number);
    }
    // Several bare pads can share a number; each number is to be counted and listed once.
    bare = sorted_set(bare);
    if (!bare.empty()) {
      report.findings.push_back(
          {FindingKind::pin_on_bare_pad,
           plural(bare.size(), "pin", "pins") + " on a pad without plating or copper: " +
               listed(bare, limits.listed_numbers),
           {{"count", static_cast<double>(bare.size())}},
           std::vector<std::string>(bare.begin(), bare.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 bare.size(), limits.listed_numbers)))});
    }
    const auto& filters = sources.symbol->fp_filters;
    // One matching filter is enough. A miss is only a note, not a finding, and a symbol without
    // filters is not judged.
    if (!filters.empty() && !fp.name.empty() &&
        std::none_of(filters.begin(), filters.end(),
                     [&](const std::string& f) { return glob_match(f, after_colon(fp.name)); })) {
      std::string all;
      for (const auto& f : filters) all += (all.empty() ? "" : " ") + f;
      report.notes.push_back("footprint " + fp.name + " is not among the symbol's filters (" + all + ")");
    }
  }
  if (sources.has_model && fp.model) {
    const kicad::ModelPlacement& m = *fp.model;
    auto triple = [](const std::array<double, 3>& v) { return mm(v[0]) + " " + mm(v[1]) + " " + mm(v[2]); };
    std::string moved;
    // Compared exactly with the neutral values (offset 0, rotation 0, scale 1), so even a shift
    // that prints as 0.00 is mentioned.
    if (m.offset_mm != std::array<double, 3>{0, 0, 0}) moved += " offset (" + triple(m.offset_mm) + ")";
    if (m.rotate_deg != std::array<double, 3>{0, 0, 0}) moved += " rotate (" + triple(m.rotate_deg) + ")";
    if (m.scale != std::array<double, 3>{1, 1, 1}) moved += " scale (" + triple(m.scale) + ")";
    if (!moved.empty()) report.notes.push_back("model placed with" + moved);
  }
}

// The board footprint of a box, with its height dropped.
kicad::Rect rect_of(const Box3& b) { return {b[0][0], b[1][0], b[0][1], b[1][1]}; }

// Turns the point back into the pad's own frame, where the pad is an upright rectangle. For a 2 ×
// 1 pad at 90 degrees, lx = -dy and ly = dx, so the point may lie 1 mm off in y but only 0.5 mm in
// x, plus the margin. Round pads are tested as rectangles too. The sign matches the turn fit_svg
// draws.
bool on_pad(kicad::Point p, const kicad::Pad& pad, double margin) {
  const double a = pad.angle_deg * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double dx = p.x - pad.at.x, dy = p.y - pad.at.y;
  const double lx = dx * c - dy * s, ly = dx * s + dy * c;
  return std::abs(lx) <= pad.width / 2 + margin && std::abs(ly) <= pad.height / 2 + margin;
}

// How many of the points lie on a pad.
std::size_t on_copper(const std::vector<kicad::Point>& points, const std::vector<kicad::Pad>& pads, double margin) {
  std::size_t n = 0;
  for (const kicad::Point& p : points) {
    // Stops at the first pad that holds the point, so a contact on overlapping pads counts once.
    if (std::any_of(pads.begin(), pads.end(), [&](const kicad::Pad& pad) { return on_pad(p, pad, margin); })) ++n;
  }
  return n;
}

// The points turned by `quarters` quarter turns about `pivot` (on the board's
// y-down plane; the direction only has to be the same for every point).
std::vector<kicad::Point> turned(const std::vector<kicad::Point>& points, kicad::Point pivot, int quarters) {
  std::vector<kicad::Point> out;
  for (kicad::Point p : points) {
    double x = p.x - pivot.x, y = p.y - pivot.y;
    // Each pass maps (1, 0) to (0, 1). The pair holds copies, so the new y is still taken from the
    // old x.
    for (int q = 0; q < quarters; ++q) std::tie(x, y) = std::pair{-y, x};
    out.push_back({pivot.x + x, pivot.y + y});
  }
  return out;
}

// Pin 1: the pad numbered "1" (or "A1" on a grid), else the first in counting order.
const kicad::Pad* pad_one(const kicad::Footprint& fp) {
  // Returns a pointer into `fp.pads`, valid only while the footprint lives, or null when no pad
  // has a number. If both "1" and "A1" exist, the earlier one in the list wins.
  const kicad::Pad* first = nullptr;
  for (const kicad::Pad& p : fp.pads) {
    if (p.number.empty()) continue;
    if (p.number == "1" || p.number == "A1") return &p;
    if (!first || natural_less(p.number, first->number)) first = &p;
  }
  return first;
}

// Checks height only. `p.model` must be set; `body` may be missing, and then nothing is said about
// a through-hole part.
void seating_findings(const kicad::Footprint& fp, const Placement& p, const std::optional<Box3>& body,
                      const Thresholds& limits, std::vector<Finding>& out) {
  const double tol = limits.seat_tolerance_mm;
  // Through-hole leads are meant to reach below the board, so the model's lowest point says
  // nothing here; the underside of the body is tested instead, and only for being too low.
  if (fp.through_hole) {
    if (body && (*body)[2][0] < -tol) {
      out.push_back({FindingKind::sunk,
                     "model body sunk " + mm(-(*body)[2][0]) + " mm into the board (its underside at z = " +
                         mm((*body)[2][0]) + " mm, limit " + mm(-tol) + " mm)",
                     {{"body_bottom_mm", (*body)[2][0]}, {"limit_mm", -tol}},
                     {}});
    }
    return;
  }
  // A surface-mounted model should touch z = 0 with its lowest point. With a tolerance of 0.1,
  // -0.3 is sunk, 0.3 is floating, and -0.1 to 0.1 passes.
  const double low = (*p.model)[2][0];
  if (low < -tol) {
    out.push_back({FindingKind::sunk,
                   "model sunk " + mm(-low) + " mm into the board (its lowest point at z = " + mm(low) +
                       " mm, limit ±" + mm(tol) + " mm)",
                   {{"model_bottom_mm", low}, {"limit_mm", tol}},
                   {}});
  } else if (low > tol) {
    out.push_back({FindingKind::floating,
                   "model floating " + mm(low) + " mm above the board (its lowest point at z = " + mm(low) +
                       " mm, limit ±" + mm(tol) + " mm)",
                   {{"model_bottom_mm", low}, {"limit_mm", tol}},
                   {}});
  }
}

// Placement read from the leads: where the model's contacts meet the copper,
// and which way its pin-1 mark points.
void lead_findings(const kicad::Footprint& fp, Placement& p, const std::optional<Box3>& body,
                   const Thresholds& limits, Report& report) {
  // Needs at least one contact and a placed model; check_chip calls it only then. Contacts are
  // judged by their centres, so a lead that merely overlaps the edge of a pad may not count.
  std::vector<kicad::Point> centres;
  for (const kicad::Rect& r : p.contacts) centres.push_back(r.centre());
  const std::size_t total = centres.size();
  // With a share of 0.75 and 8 contacts, 6 on copper are enough.
  auto fits = [&](std::size_t n) { return static_cast<double>(n) >= limits.leads_fit_share * static_cast<double>(total); };
  // Stored in the Placement, from where summary and to_json read it.
  p.contacts_on_copper = on_copper(centres, fp.pads, limits.contact_margin_mm);
  const kicad::Point body_centre = rect_of(body ? *body : *p.model).centre();
  const std::string counted = std::to_string(p.contacts_on_copper) + " of " + std::to_string(total);

  // The quarter turn (about the body's centre or the footprint's origin) that
  // puts the most contacts on copper.
  auto best_turn = [&](kicad::Point pivot) {
    // Starts from no turn with zero hits, so a turn that hits nothing is never chosen. On equal
    // counts the smaller number of quarters stays, because only a strictly better count replaces
    // it.
    std::pair<int, std::size_t> best{0, 0};
    for (int q = 1; q < 4; ++q) {
      const std::size_t n = on_copper(turned(centres, pivot, q), fp.pads, limits.contact_margin_mm);
      if (n > best.second) best = {q, n};
    }
    return best;
  };

  if (!fits(p.contacts_on_copper)) {
    // The box check runs into a list of its own and only a wrong scale is taken over; its other
    // findings are dropped, because the leads give better evidence below. Scale goes first since
    // contacts of the wrong size would miss the pads at any turn.
    std::vector<Finding> box_found;
    placement_findings(p, limits, box_found);
    for (Finding& f : box_found) {
      if (f.kind == FindingKind::wrong_scale) {
        report.findings.push_back(std::move(f));
        return;
      }
    }
    auto turn = best_turn(body_centre);
    // place_model turns about the model's origin, so a wrong rotation also swings a body that does
    // not sit on that origin. The origin is preferred only when it puts strictly more contacts on
    // copper.
    const auto about_origin = best_turn({0, 0});
    if (about_origin.second > turn.second) turn = about_origin;
    if (fits(turn.second) && turn.second > p.contacts_on_copper) {
      // One and three quarter turns are both reported as 90, without a direction.
      const int degrees = turn.first == 2 ? 180 : 90;
      report.findings.push_back({FindingKind::turned,
                                 "model turned " + std::to_string(degrees) + "°: " + counted +
                                     " lead contacts on copper, " + std::to_string(turn.second) +
                                     " when turned back",
                                 {{"contacts", static_cast<double>(total)},
                                  {"on_copper", static_cast<double>(p.contacts_on_copper)},
                                  {"turned_back_on_copper", static_cast<double>(turn.second)},
                                  {"turn_deg", static_cast<double>(degrees)}},
                                 {}});
      return;
    }
    // No turn explains the misses, so the box around all contacts is compared with the box around
    // all pads.
    kicad::Rect leads = p.contacts.front();
    for (const kicad::Rect& r : p.contacts) {
      leads = {std::min(leads.min_x, r.min_x), std::min(leads.min_y, r.min_y), std::max(leads.max_x, r.max_x),
               std::max(leads.max_y, r.max_y)};
    }
    const kicad::Point lc = leads.centre();
    const kicad::Point pc = kicad::pad_extent(fp.pads).value_or(kicad::Rect{}).centre();
    const double drift = std::hypot(lc.x - pc.x, lc.y - pc.y);
    const auto pads_box = kicad::pad_extent(fp.pads).value_or(kicad::Rect{});
    // The same rule as in placement_findings, but measured against the pads instead of the chosen
    // outline.
    const double drift_limit = std::min(limits.centre_drift_mm,
                                        limits.centre_drift_fraction * std::max(pads_box.width(), pads_box.height()));
    if (drift <= drift_limit) {
      // Centred on the pads, yet many contacts miss them: odd leads, not a misplaced model.
      report.notes.push_back("only " + counted + " lead contacts on copper, the leads centred on the pads");
      return;
    }
    report.findings.push_back({FindingKind::off_centre,
                               "model leads off the pads: " + counted + " lead contacts on copper; leads centred at " +
                                   point_text(lc) + ", pads at " + point_text(pc) + " (" + mm(drift) + " mm apart)",
                               {{"drift_mm", drift},
                                {"limit_mm", drift_limit},
                                {"contacts", static_cast<double>(total)},
                                {"on_copper", static_cast<double>(p.contacts_on_copper)},
                                {"model_centre_x_mm", lc.x},
                                {"model_centre_y_mm", lc.y},
                                {"footprint_centre_x_mm", pc.x},
                                {"footprint_centre_y_mm", pc.y}},
                               {}});
    return;
  }

  // From here on enough leads are on copper. What remains is the orientation, which a symmetric
  // lead pattern can't show by itself.
  const kicad::Pad* one = pad_one(fp);
  const auto pads_box = kicad::pad_extent(fp.pads);
  if (p.mark && one && pads_box) {
    const kicad::Point pc = pads_box->centre();
    // The two directions each start from their own centre: pad 1 from the middle of the pads, the
    // mark from the middle of the body. A small shift of the model thus hardly changes the angle.
    const double px = one->at.x - pc.x, py = one->at.y - pc.y;
    const double mx = p.mark->x - body_centre.x, my = p.mark->y - body_centre.y;
    // A pad 1 at the centre, as on a part with a single pad, or a mark exactly on the body's
    // centre has no direction, so the comparison is left out.
    if (std::hypot(px, py) > limits.contact_margin_mm && std::hypot(mx, my) > 0) {
      // The difference of two angles can lie outside a half turn: 170 minus -170 is 340, which the
      // loops bring to -20. The result lies above -180 and up to 180.
      double diff = (std::atan2(my, mx) - std::atan2(py, px)) * 180 / std::numbers::pi;
      while (diff > 180) diff -= 360;
      while (diff <= -180) diff += 360;
      if (std::abs(diff) > limits.mark_turn_deg) {
        // Rounds to the nearest quarter and wraps to 0 to 3: -90 gives -1, and -1 & 3 is 3. A
        // difference of 40 rounds to 0, so it can only become pin1_wrong_side.
        const int quarters = static_cast<int>(std::lround(diff / 90)) & 3;
        const bool turn_fits =
            quarters != 0 && fits(on_copper(turned(centres, body_centre, quarters), fp.pads, limits.contact_margin_mm));
        const int degrees = quarters == 2 ? 180 : 90;
        report.findings.push_back({turn_fits ? FindingKind::turned : FindingKind::pin1_wrong_side,
                                   (turn_fits ? "model turned " + std::to_string(degrees) + "°"
                                              : std::string("pin 1 on the wrong side")) +
                                       ": the model's pin-1 mark at " + point_text(*p.mark) +
                                       " points " + mm(std::abs(diff)) + "° away from pad 1 at " +
                                       point_text(one->at),
                                   {{"mark_x_mm", p.mark->x},
                                    {"mark_y_mm", p.mark->y},
                                    {"pad1_x_mm", one->at.x},
                                    {"pad1_y_mm", one->at.y},
                                    {"angle_deg", diff},
                                    {"limit_deg", limits.mark_turn_deg}},
                                   {one->number}});
        // Added to the finding just pushed, so no other push may come between.
        if (turn_fits) report.findings.back().values.push_back({"turn_deg", static_cast<double>(degrees)});
      }
      return;
    }
  }
  // Said only when the leads would also fit after a turn about the body's centre; if they fit just
  // one way, they settle the orientation without a mark.
  if (!p.mark && fits(best_turn(body_centre).second)) {
    report.notes.push_back("orientation unknown: the model has no pin-1 mark and its leads fit turned too");
  }
}

// KiCad holds coordinates as 32-bit nanometres: a drawing past this is not
// one KiCad made, and its sizes would overflow into "inf" and "nan".
constexpr double kicad_reach_mm = 2147.483647;

// What the fit picture frames: pads, outlines and the placed model.
std::optional<kicad::Rect> picture_extent(const kicad::Footprint& fp, const Box3* placed) {
  std::optional<kicad::Rect> view;
  auto grow = [&](const kicad::Rect& r) {
    // The first rectangle becomes the view as it is. Starting from a zero rectangle would pull the
    // origin into each picture.
    if (!view) view = r;
    view->min_x = std::min(view->min_x, r.min_x);
    view->min_y = std::min(view->min_y, r.min_y);
    view->max_x = std::max(view->max_x, r.max_x);
    view->max_y = std::max(view->max_y, r.max_y);
  };
  if (auto r = kicad::pad_extent(fp.pads)) grow(*r);
  if (auto r = kicad::extent(fp.courtyard)) grow(*r);
  if (auto r = kicad::extent(fp.fab)) grow(*r);
  if (placed) grow({(*placed)[0][0], (*placed)[1][0], (*placed)[0][1], (*placed)[1][1]});
  return view;
}

// The farthest the picture reaches from the origin, when that is past KiCad's range.
std::optional<double> beyond_reach(const kicad::Footprint& fp, const Box3* placed) {
  const auto view = picture_extent(fp, placed);
  if (!view) return std::nullopt;
  double far = 0;
  for (const double v : {view->min_x, view->min_y, view->max_x, view->max_y}) {
    // An infinite or undefined edge is returned at once, because the comparison below can't be
    // relied on for it; reach_text prints it as "infinity".
    if (!std::isfinite(v)) return v;
    far = std::max(far, std::abs(v));
  }
  if (far <= kicad_reach_mm) return std::nullopt;
  return far;
}

// "2500.00 mm", and for absurd distances a short form ("1e+308 mm").
std::string reach_text(double far) {
  if (!std::isfinite(far)) return "infinity";
  if (far < 1e6) return mm(far) + " mm";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g mm", far);
  return buf;
}

// Null when no model was placed. The pointer leads into `report`, so it holds only while the
// report lives and its placement is not replaced.
const Box3* placed_model(const Report& report) {
  return report.placement && report.placement->model ? &*report.placement->model : nullptr;
}

}  // namespace

// Moves the eight corners and takes the box around them. At angles other than quarter turns this
// box can be larger than the turned model itself: a 1 × 1 square turned by 45 degrees gives about
// 1.41 × 1.41.
Box3 place_model(const Box3& box, const kicad::ModelPlacement& p) {
  // Starts inside out, so the first corner sets both bounds on each axis.
  Box3 out{{{INFINITY, -INFINITY}, {INFINITY, -INFINITY}, {INFINITY, -INFINITY}}};
  for (int corner = 0; corner < 8; ++corner) {
    // Each bit of `corner` picks the low or high bound of one axis: 5 is binary 101, so x and z
    // take their maximum and y its minimum.
    Vec3 v{box[0][corner & 1], box[1][(corner >> 1) & 1], box[2][(corner >> 2) & 1]};
    for (int a = 0; a < 3; ++a) v[a] *= p.scale[a];
    // KiCad's order: scale, then x, y and z turns (each the opposite way to
    // the number written), then the offset; all in the model's frame, y up.
    v = turn(v, 0, -p.rotate_deg[0]);
    v = turn(v, 1, -p.rotate_deg[1]);
    v = turn(v, 2, -p.rotate_deg[2]);
    for (int a = 0; a < 3; ++a) v[a] += p.offset_mm[a];
    // The model's y runs up and the board's runs down. The flip swaps which corner is lowest in y,
    // so the bounds are gathered after it.
    const Vec3 board{v[0], -v[1], v[2]};
    for (int a = 0; a < 3; ++a) {
      out[a][0] = std::min(out[a][0], board[a]);
      out[a][1] = std::max(out[a][1], board[a]);
    }
  }
  return out;
}

// These texts are the "kind" values in the JSON, so changing one changes the output for its
// readers. With no default label, a compiler can warn when a new kind is left out.
std::string_view kind_name(FindingKind kind) {
  switch (kind) {
    case FindingKind::pin_without_pad: return "pin_without_pad";
    case FindingKind::pad_without_pin: return "pad_without_pin";
    case FindingKind::off_centre: return "off_centre";
    case FindingKind::turned: return "turned";
    case FindingKind::wrong_scale: return "wrong_scale";
    case FindingKind::sunk: return "sunk";
    case FindingKind::floating: return "floating";
    case FindingKind::pin1_wrong_side: return "pin1_wrong_side";
    case FindingKind::back_side: return "back_side";
    case FindingKind::other_footprint: return "other_footprint";
    case FindingKind::pin_on_bare_pad: return "pin_on_bare_pad";
    case FindingKind::out_of_range: return "out_of_range";
  }
  return "unknown";
}

// Compares run by run, so "A2" comes before "A10". Sorted lists and searches here need the same
// strict order, and only identical strings count as equal.
bool natural_less(std::string_view a, std::string_view b) {
  const auto ra = runs(a), rb = runs(b);
  for (std::size_t i = 0; i < ra.size() && i < rb.size(); ++i) {
    const bool da = std::isdigit(static_cast<unsigned char>(ra[i][0])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(rb[i][0])) != 0;
    if (da && db) {
      std::string_view x = ra[i], y = rb[i];
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      // With leading zeros gone, the longer number is the larger one, and equal lengths compare
      // digit by digit. Nothing is converted to an integer, so a long run of digits can't
      // overflow.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
    } else if (ra[i] != rb[i]) {
      return ra[i] < rb[i];
    }
  }
  // All shared runs are equal, so the shorter name goes first: "A" before "A1".
  if (ra.size() != rb.size()) return ra.size() < rb.size();
  return a < b;  // "01" and "1": any fixed order
}

// Runs the checks in a fixed order and collects their results; a missing symbol or model becomes a
// note instead of ending the run. Findings keep the order in which the checks found them.
Report check_chip(const Sources& sources, const Thresholds& limits) {
  Report report;
  report.mpn = sources.mpn;
  const kicad::Footprint& fp = sources.footprint;

  std::vector<std::string> pad_numbers;
  for (const kicad::Pad& pad : fp.pads) {
    if (!pad.number.empty()) pad_numbers.push_back(pad.number);
  }
  // Counts distinct numbers, not pads: three pads that share the number "9" count once, and pads
  // without a number not at all.
  const auto pads = sorted_set(pad_numbers);
  report.pads = pads.size();
  if (sources.symbol) {
    const auto pins = sorted_set(sources.symbol->numbers);
    report.pins = pins.size();
    pin_findings(pins, pads, limits, report.findings);
    file_findings(sources, pins, limits, report);
  } else {
    report.notes.push_back("no symbol, pins not compared");
    // Without a symbol the pin list is not read, so an empty one will do; the back-side check and
    // the note on a moved model still apply.
    file_findings(sources, {}, limits, report);
  }

  const auto extent = footprint_extent(fp);
  // With neither outline nor pads there is nothing to measure the model against, and nothing to
  // frame for the range check at the end.
  if (!extent) {
    report.notes.push_back("footprint has no outline or pads, model not placed");
    return report;
  }
  Placement placement{extent->first, extent->second, std::nullopt, {}, 0, std::nullopt};
  const kicad::ModelPlacement where = fp.model.value_or(kicad::ModelPlacement{});
  // Fewer faces on the plane than half the pads are standoffs or pegs, not leads.
  const bool leads_seen = sources.probe && !sources.probe->contacts.empty() &&
                          2 * sources.probe->contacts.size() >= pads.size();
  // With 8 pad numbers, 4 contacts are enough and 3 are not.
  if (leads_seen) {
    const ModelProbe& probe = *sources.probe;
    placement.model = place_model(probe.box, where);
    // The contacts are flat rectangles, so each gets the height of the model's lowest point as
    // both z bounds. An x or y turn carries that height into the position on the board, which is
    // why it can't be left out.
    const double seat = probe.box[2][0];
    for (const kicad::Rect& c : probe.contacts) {
      placement.contacts.push_back(rect_of(place_model({{{c.min_x, c.max_x}, {c.min_y, c.max_y}, {seat, seat}}}, where)));
    }
    std::optional<Box3> body;
    if (probe.body) body = place_model(*probe.body, where);
    if (probe.mark) {
      // A single point, passed as a box of zero size so that it goes through the same placement as
      // the model; its centre is the point again.
      const auto& m = *probe.mark;
      placement.mark = rect_of(place_model({{{m[0], m[0]}, {m[1], m[1]}, {m[2], m[2]}}}, where)).centre();
    }
    seating_findings(fp, placement, body, limits, report.findings);
    lead_findings(fp, placement, body, limits, report);
  } else if (sources.model_box || sources.probe) {
    // The probe's box is preferred to the separately supplied one. `placement.contacts` stays
    // empty on this path, which is how summary and to_json know that the box was used.
    placement.model = place_model(sources.probe ? sources.probe->box : *sources.model_box, where);
    placement_findings(placement, limits, report.findings);
    if (sources.probe) {
      report.notes.push_back(sources.probe->contacts.empty()
                                 ? "model has no lead contacts, placed by its box"
                                 : "model's lowest faces are not its leads (" +
                                       std::to_string(sources.probe->contacts.size()) + " for " +
                                       plural(pads.size(), "pad", "pads") + "), placed by its box");
    }
    else if (!sources.probe_note.empty()) report.notes.push_back(sources.probe_note);
  } else {
    report.notes.push_back(sources.has_model ? "3D model could not be measured"
                                             : "no 3D model measured");
  }
  // `placement` is moved from here, so the range check reads the model back through the report.
  report.placement = std::move(placement);
  if (const auto far = beyond_reach(fp, placed_model(report))) {
    report.findings.push_back(
        {FindingKind::out_of_range,
         "drawing reaches " + reach_text(*far) + " from the origin, past KiCad's ±" +
             mm(kicad_reach_mm) + " mm; the fit picture is left empty",
         {{"reach_mm", *far}, {"limit_mm", kicad_reach_mm}},
         {}});
  }
  return report;
}

// Joins the counts, the basis of the placement and the notes with "; ", for example "8 pins ↔ 8
// pads; 8 of 8 lead contacts on copper". Findings are not part of it.
std::string summary(const Report& report) {
  std::string out;
  if (report.pins) out = plural(*report.pins, "pin", "pins") + " ↔ " + plural(report.pads, "pad", "pads");
  else out = plural(report.pads, "pad", "pads");
  if (report.placement && !report.placement->contacts.empty()) {
    out += "; " + std::to_string(report.placement->contacts_on_copper) + " of " +
           std::to_string(report.placement->contacts.size()) + " lead contacts on copper";
  } else if (report.placement && report.placement->model) {
    out += "; model box centred on the " + report.placement->extent_source;
  }
  for (const std::string& note : report.notes) out += "; " + note;
  return out;
}

// The ordered type keeps the keys in the order they are set here. Values that are absent are
// written as null, so those keys are always there.
nlohmann::ordered_json to_json(const Report& report) {
  nlohmann::ordered_json doc;
  doc["mpn"] = report.mpn;
  doc["pins"] = report.pins ? nlohmann::ordered_json(*report.pins) : nlohmann::ordered_json(nullptr);
  doc["pads"] = report.pads;
  if (report.placement) {
    const auto& e = report.placement->extent;
    nlohmann::ordered_json p;
    // nlohmann/json turns a list of pairs that each start with a string into an object, while
    // {min, max} with two numbers becomes an array.
    p["footprint_extent"] = {{"source", report.placement->extent_source},
                             {"x", {e.min_x, e.max_x}},
                             {"y", {e.min_y, e.max_y}}};
    if (const auto& m = report.placement->model) {
      p["model_on_board"] = {{"x", {(*m)[0][0], (*m)[0][1]}},
                             {"y", {(*m)[1][0], (*m)[1][1]}},
                             {"z", {(*m)[2][0], (*m)[2][1]}}};
    } else {
      p["model_on_board"] = nullptr;
    }
    p["basis"] = !report.placement->contacts.empty() ? "lead contacts"
                 : report.placement->model             ? "model box"
                                                       : "none";
    p["lead_contacts"] = report.placement->contacts.size();
    p["lead_contacts_on_copper"] = report.placement->contacts_on_copper;
    if (const auto& m = report.placement->mark) {
      p["pin1_mark"] = {m->x, m->y};
    } else {
      p["pin1_mark"] = nullptr;
    }
    doc["placement"] = std::move(p);
  } else {
    doc["placement"] = nullptr;
  }
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const Finding& f : report.findings) {
    nlohmann::ordered_json entry;
    entry["kind"] = kind_name(f.kind);
    entry["message"] = f.message;
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    // The values keep full precision, unlike the rounded text in the message. A number that is not
    // finite, such as an endless reach, is written as null when the document is dumped.
    for (const auto& [name, value] : f.values) values[name] = value;
    entry["values"] = std::move(values);
    // The key is left out when a finding names no pins or pads, so readers must not expect it.
    if (!f.numbers.empty()) entry["numbers"] = f.numbers;
    findings.push_back(std::move(entry));
  }
  doc["findings"] = std::move(findings);
  doc["notes"] = report.notes;
  return doc;
}

// Draws in board millimetres. SVG also has y pointing down, so coordinates go in unchanged, and
// later shapes cover earlier ones: outlines, pads, pin-1 dot, contacts, mark, model box.
std::string fit_svg(const kicad::Footprint& fp, const Report& report) {
  const std::string canvas(theme::palette.canvasBg);
  const std::string pad_fill(theme::palette.padFill);
  const std::string pad_stroke(theme::palette.padStroke);
  const std::string courtyard(theme::palette.courtyard);
  const std::string fab(theme::palette.fabOutline);
  const std::string model(theme::palette.accentTealBright);
  const std::string pin_one(theme::palette.groupLabel);
  constexpr double margin = 1.0;

  const Box3* placed = placed_model(report);
  // Past KiCad's range the sizes below would overflow: the canvas alone is
  // drawn, and the check's out_of_range finding says why.
  const bool drawable = !beyond_reach(fp, placed);
  // Both fallbacks give a square from -1 to 1, which the margin turns into a 4 × 4 mm canvas.
  kicad::Rect view = drawable ? picture_extent(fp, placed).value_or(kicad::Rect{-1, -1, 1, 1})
                              : kicad::Rect{-1, -1, 1, 1};
  view.min_x -= margin;
  view.min_y -= margin;
  view.max_x += margin;
  view.max_y += margin;
  const double w = view.width(), h = view.height();
  // Thin strokes scale with the drawing so a large connector reads like a small chip.
  const double stroke = std::max(w, h) / 250;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The size in mm and the viewBox use the same numbers, so one drawing unit is one millimetre.
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(w, 4) + "mm\" height=\"" +
         fixed(h, 4) + "mm\" viewBox=\"" + fixed(view.min_x, 4) + " " + fixed(view.min_y, 4) + " " +
         fixed(w, 4) + " " + fixed(h, 4) + "\">\n";
  svg += "<rect x=\"" + fixed(view.min_x, 4) + "\" y=\"" + fixed(view.min_y, 4) + "\" width=\"" +
         fixed(w, 4) + "\" height=\"" + fixed(h, 4) + "\" fill=\"" + canvas + "\"/>\n";
  if (!drawable) return svg + "</svg>\n";

  auto outline = [&](const std::vector<kicad::Segment>& segments, const std::string& colour) {
    // The closing step below overwrites the last character, which is a spare space only when at
    // least one segment was written.
    if (segments.empty()) return;
    svg += "<path fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
           fixed(stroke, 4) + "\" d=\"";
    for (const auto& s : segments) {
      svg += "M" + fixed(s.a.x, 4) + " " + fixed(s.a.y, 4) + " L" + fixed(s.b.x, 4) + " " +
             fixed(s.b.y, 4) + " ";
    }
    // Turns the space after the last segment into the quote that closes the `d` attribute.
    svg.back() = '"';
    svg += "/>\n";
  };
  outline(fp.fab, fab);
  outline(fp.courtyard, courtyard);

  svg += "<g fill=\"" + pad_fill + "\" stroke=\"" + pad_stroke + "\" stroke-width=\"" +
         fixed(stroke / 2, 4) + "\">\n";
  for (const kicad::Pad& p : fp.pads) {
    // Half the shorter side gives a circle for a square pad and rounded ends for a long one. SVG
    // uses `rx` for both directions when `ry` is absent.
    const double r = p.round ? std::min(p.width, p.height) / 2 : 0;
    svg += "<rect x=\"" + fixed(p.at.x - p.width / 2, 4) + "\" y=\"" + fixed(p.at.y - p.height / 2, 4) +
           "\" width=\"" + fixed(p.width, 4) + "\" height=\"" + fixed(p.height, 4) + "\" rx=\"" +
           fixed(r, 4) + "\"";
    if (p.angle_deg != 0) {
      // SVG turns clockwise for positive angles, pads the other way, hence the minus. The pad's
      // centre is the pivot, so the pad stays in place.
      svg += " transform=\"rotate(" + fixed(-p.angle_deg, 4) + " " + fixed(p.at.x, 4) + " " +
             fixed(p.at.y, 4) + ")\"";
    }
    svg += "/>\n";
  }
  svg += "</g>\n";

  const kicad::Pad* first = pad_one(fp);
  if (first) {
    const double r = std::min(first->width, first->height) * 0.3;
    svg += "<circle cx=\"" + fixed(first->at.x, 4) + "\" cy=\"" + fixed(first->at.y, 4) + "\" r=\"" +
           fixed(r, 4) + "\" fill=\"" + pin_one + "\"/>\n";
  }

  if (report.placement && !report.placement->contacts.empty()) {
    svg += "<g fill=\"" + model + "\" fill-opacity=\"0.6\">\n";
    for (const kicad::Rect& c : report.placement->contacts) {
      // A contact thinner than a stroke is widened to one, around its own centre, so that it
      // remains visible.
      const double cw = std::max(c.width(), stroke), ch = std::max(c.height(), stroke);
      svg += "<rect x=\"" + fixed(c.centre().x - cw / 2, 4) + "\" y=\"" + fixed(c.centre().y - ch / 2, 4) +
             "\" width=\"" + fixed(cw, 4) + "\" height=\"" + fixed(ch, 4) + "\"/>\n";
    }
    svg += "</g>\n";
  }
  if (report.placement && report.placement->mark) {
    const kicad::Point m = *report.placement->mark;
    svg += "<circle cx=\"" + fixed(m.x, 4) + "\" cy=\"" + fixed(m.y, 4) + "\" r=\"" + fixed(stroke * 4, 4) +
           "\" fill=\"none\" stroke=\"" + model + "\" stroke-width=\"" + fixed(stroke * 1.5, 4) + "\"/>\n";
  }
  if (placed) {
    const Box3& m = *placed;
    // This is the box around the placed model, not its shape, so it is dashed and left unfilled to
    // keep the pads in view.
    svg += "<rect x=\"" + fixed(m[0][0], 4) + "\" y=\"" + fixed(m[1][0], 4) + "\" width=\"" +
           fixed(m[0][1] - m[0][0], 4) + "\" height=\"" + fixed(m[1][1] - m[1][0], 4) +
           "\" fill=\"none\" stroke=\"" + model + "\" stroke-width=\"" + fixed(stroke * 1.5, 4) +
           "\" stroke-dasharray=\"" + fixed(stroke * 6, 4) + " " + fixed(stroke * 4, 4) + "\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace vellix::check
