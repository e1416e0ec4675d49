#include "render_sym/sheet.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "render_sym/list_text.hpp"

namespace vellix::render_sym {
namespace {

// The colour plotters draw the drawing sheet in (KiCad's default worksheet
// colour); symbol outlines share it, fields and pin texts never do.
constexpr std::string_view kSheetColour = "#840000";

// Room kept between the symbol (with its texts) and the sheet edge: the
// frame's two borders stand 10 and 12 mm in, the crop adds 4 mm, and a
// little more keeps the zone marks out.
constexpr double kEdgeClearance = 18;
// The title block, 110 x 32 mm against the inner border in the bottom right
// corner, with the same spare room.
constexpr double kTitleBlockWidth = 110 + 12 + 6;
constexpr double kTitleBlockHeight = 32 + 12 + 6;
// Pin names and numbers stand beside the pin lines, outside the points the
// geometry collects.
constexpr double kPinTextAllowance = 3;

struct Extent {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;

  bool empty() const { return !(min_x <= max_x && min_y <= max_y); }
  void add(double x, double y, double grow = 0) {
    min_x = std::min(min_x, x - grow);
    max_x = std::max(max_x, x + grow);
    min_y = std::min(min_y, y - grow);
    max_y = std::max(max_y, y + grow);
  }
};

std::optional<int> small_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  int value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Unit sub-symbols are named NAME_UNIT_STYLE (the name may hold underscores);
// a name of another form belongs to every unit.
bool drawn(std::string_view name) {
  const std::size_t last = name.rfind('_');
  if (last == std::string_view::npos || last == 0) return true;
  const std::size_t prev = name.rfind('_', last - 1);
  if (prev == std::string_view::npos) return true;
  const auto unit = small_number(name.substr(prev + 1, last - prev - 1));
  const auto style = small_number(name.substr(last + 1));
  if (!unit || !style) return true;
  return *unit <= 1 && *style <= 1;
}

std::optional<double> number_at(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' ||
                               text[pos] == '\r' || text[pos] == ',')) {
    ++pos;
  }
  std::size_t end = pos;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                               text[end] == '-' || text[end] == '.' || text[end] == 'e' ||
                               text[end] == 'E' || text[end] == '+')) {
    ++end;
  }
  double value = 0;
  const auto result = std::from_chars(text.data() + pos, text.data() + end, value);
  if (end == pos || result.ec != std::errc() || result.ptr != text.data() + end ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  pos = end;
  return value;
}

// The numbers after the first "(key " inside `list`.
std::vector<double> numbers_of(std::string_view list, std::string_view key) {
  std::vector<double> out;
  const std::string opening = "(" + std::string(key) + " ";
  const std::size_t at = list.find(opening);
  if (at == std::string_view::npos) return out;
  std::size_t pos = at + opening.size();
  while (auto v = number_at(list, pos)) out.push_back(*v);
  return out;
}

bool hidden(std::string_view list) {
  for (std::size_t at = list.find("hide"); at != std::string_view::npos;
       at = list.find("hide", at + 1)) {
    const char before = at > 0 ? list[at - 1] : ' ';
    const char after = at + 4 < list.size() ? list[at + 4] : ' ';
    if ((before == ' ' || before == '(') && (after == ' ' || after == ')')) {
      if (list.substr(at, 9) == "hide no)" || list.substr(at, 8) == "hide no") continue;
      return true;
    }
  }
  return false;
}

// Where the visible fields may reach: the text's box from its anchor, each
// character taken a full size wide (plotter fonts run narrower), turned
// with the field and grown by a millimetre.
void add_fields(std::string_view block, Extent& extent) {
  constexpr std::string_view opening = "(property \"";
  for (std::size_t at = block.find(opening); at != std::string_view::npos;
       at = block.find(opening, at + 1)) {
    const std::size_t end = skip_list(block, at);
    if (end == std::string_view::npos) return;
    const std::string_view list = block.substr(at, end - at);
    const std::size_t key_end = skip_string(list, opening.size() - 1);
    if (key_end == std::string_view::npos) continue;
    const std::string_view key = list.substr(opening.size(), key_end - 1 - opening.size());
    std::size_t value_start = key_end;
    while (value_start < list.size() && list[value_start] == ' ') ++value_start;
    if (value_start >= list.size() || list[value_start] != '"') continue;
    const std::size_t value_end = skip_string(list, value_start);
    if (value_end == std::string_view::npos) continue;
    const std::size_t length = value_end - value_start - 2;
    const std::string_view rest = list.substr(value_end);
    if (length == 0 || key.substr(0, 3) == "ki_" || hidden(rest)) continue;
    const auto position = numbers_of(rest, "at");
    const auto size = numbers_of(rest, "size");
    if (position.size() < 2) continue;
    const double height = size.empty() ? 1.27 : std::fabs(size[0]);
    const double run = static_cast<double>(length) * height;
    const bool left = rest.find("(justify left") != std::string_view::npos;
    const bool right = rest.find("(justify right") != std::string_view::npos;
    const double from = left ? 0.0 : right ? -run : -run / 2.0;
    const bool vertical = position.size() > 2 && std::fmod(std::fabs(position[2]), 180.0) == 90.0;
    for (const double along : {from, from + run}) {
      for (const double across : {-height, height}) {
        // A turned field reads upwards from its anchor, either way round.
        if (vertical) {
          extent.add(position[0] + across, position[1] + along, 1.0);
          extent.add(position[0] + across, position[1] - along, 1.0);
        } else {
          extent.add(position[0] + along, position[1] + across, 1.0);
        }
      }
    }
  }
}

struct Paper {
  const char* name;
  double w_mils, h_mils;  // KiCad keeps page sizes in mils
};
constexpr Paper kPapers[] = {
    {"A4", 11693, 8268}, {"A3", 16535, 11693}, {"A2", 23386, 16535},
    {"A1", 33110, 23386}, {"A0", 46811, 33110},
};

// Whether the symbol's extent (library coordinates) standing at `at` keeps
// clear of a w x h sheet's frame and title block.
bool clear_of_frame(const Extent& e, Point at, double w, double h) {
  const double left = at.x + e.min_x, right = at.x + e.max_x;
  const double top = at.y - e.max_y, bottom = at.y - e.min_y;
  if (left < kEdgeClearance || top < kEdgeClearance || right > w - kEdgeClearance ||
      bottom > h - kEdgeClearance) {
    return false;
  }
  return right <= w - kTitleBlockWidth || bottom <= h - kTitleBlockHeight;
}

std::string whole_mm(double v) { return std::to_string(static_cast<long long>(std::ceil(v))); }

}  // namespace

std::string drawn_units(std::string_view block) {
  std::string out;
  out.reserve(block.size());
  std::size_t pos = 0;
  // The outer symbol is always drawn; only the units nested in it are sorted.
  const std::size_t first = block.find(symbol_opening);
  std::size_t search_from = first == std::string_view::npos ? block.size() : first + 1;
  while (pos < block.size()) {
    std::size_t next = std::string_view::npos;
    // The next nested opening outside quoted text.
    for (std::size_t i = search_from; i < block.size(); ++i) {
      if (block[i] == '"') {
        const std::size_t after = skip_string(block, i);
        if (after == std::string_view::npos) break;
        i = after - 1;
      } else if (block.compare(i, symbol_opening.size(), symbol_opening) == 0) {
        next = i;
        break;
      }
    }
    if (next == std::string_view::npos) break;
    const std::size_t name_end = skip_string(block, next + symbol_opening.size() - 1);
    const std::size_t end = skip_list(block, next);
    if (name_end == std::string_view::npos || end == std::string_view::npos) break;
    const std::string_view name =
        block.substr(next + symbol_opening.size(), name_end - 1 - next - symbol_opening.size());
    if (drawn(name)) {
      search_from = next + 1;
      continue;
    }
    out.append(block.substr(pos, next - pos));
    pos = end;
    search_from = end;
  }
  out.append(block.substr(pos));
  return out;
}

SheetLayout sheet_layout(std::string_view drawn_block) {
  Extent e;
  for (const Point& p : symbol_points(drawn_block)) e.add(p.x, p.y, kPinTextAllowance);
  add_fields(drawn_block, e);
  SheetLayout layout;
  if (e.empty()) return layout;
  const Paper& a4 = kPapers[0];
  if (clear_of_frame(e, layout.at, a4.w_mils * 0.0254, a4.h_mils * 0.0254)) return layout;

  // Top left against the clearance, in whole millimetres.
  const Point at{std::ceil(kEdgeClearance + 2 - e.min_x), std::ceil(kEdgeClearance + 2 + e.max_y)};
  for (const Paper& paper : kPapers) {
    if (clear_of_frame(e, at, paper.w_mils * 0.0254, paper.h_mils * 0.0254)) {
      return SheetLayout{"(paper \"" + std::string(paper.name) + "\")", at};
    }
  }
  const double w = at.x + e.max_x + kEdgeClearance + 2;
  const double h = at.y - e.min_y + kTitleBlockHeight + 2;
  return SheetLayout{"(paper \"User\" " + whole_mm(w) + " " + whole_mm(h) + ")", at};
}

std::vector<Point> plotted_text_points(std::string_view svg, Point at, const std::vector<Point>& near) {
  Extent symbol;
  for (const Point& p : near) symbol.add(at.x + p.x, at.y - p.y, 1.0);  // sheet coordinates

  std::vector<Point> points;
  std::string colour;
  constexpr std::string_view group = "<g ";
  constexpr std::string_view text_group = "<g class=\"stroked-text\">";
  for (std::size_t pos = svg.find(group); pos != std::string_view::npos; pos = svg.find(group, pos)) {
    if (svg.compare(pos, text_group.size(), text_group) != 0) {
      const std::size_t tag_end = svg.find('>', pos);
      if (tag_end == std::string_view::npos) break;
      const std::string_view tag = svg.substr(pos, tag_end - pos);
      if (const std::size_t stroke = tag.find("stroke:"); stroke != std::string_view::npos) {
        std::size_t from = stroke + 7;
        while (from < tag.size() && tag[from] == ' ') ++from;
        const std::size_t to = tag.find_first_of("; \"", from);
        colour = std::string(tag.substr(from, to == std::string_view::npos ? tag.size() - from : to - from));
        for (char& c : colour) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      pos = tag_end;
      continue;
    }
    const std::size_t end = svg.find("</g>", pos);
    if (end == std::string_view::npos) break;
    const std::string_view body = svg.substr(pos, end - pos);
    std::vector<Point> found;
    Extent text;
    for (std::size_t d = body.find(" d=\""); d != std::string_view::npos; d = body.find(" d=\"", d + 1)) {
      const std::size_t close = body.find('"', d + 4);
      if (close == std::string_view::npos) break;
      const std::string_view path = body.substr(d + 4, close - d - 4);
      std::size_t i = 0;
      while (i < path.size()) {
        if (std::isalpha(static_cast<unsigned char>(path[i])) || path[i] == ' ' || path[i] == '\n') {
          ++i;
          continue;
        }
        const auto x = number_at(path, i);
        const auto y = x ? number_at(path, i) : std::nullopt;
        if (!y) break;
        text.add(*x, *y);
        found.push_back({*x - at.x, at.y - *y});
      }
    }
    const bool overlaps = !text.empty() && !symbol.empty() && text.min_x <= symbol.max_x &&
                          text.max_x >= symbol.min_x && text.min_y <= symbol.max_y &&
                          text.max_y >= symbol.min_y;
    if (colour != kSheetColour || overlaps) points.insert(points.end(), found.begin(), found.end());
    pos = end;
  }
  return points;
}

std::optional<CropBox> crop_box_at(const std::vector<Point>& points, Point at) {
  const auto box = crop_box(points);
  if (!box) return box;
  // crop_box places the symbol at (100, 100); only the offset differs.
  return CropBox{box->left + (at.x - 100), box->top + (at.y - 100), box->width, box->height};
}

}  // namespace vellix::render_sym
