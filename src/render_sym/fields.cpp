#include "render_sym/fields.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "render_sym/list_text.hpp"
#include "theme/theme.hpp"

namespace vellix::render_sym {
namespace {

// The two mandatory fields, with the numbers KiCad 6 gave them; later
// versions read and ignore the number.
struct FieldRow {
  std::string_view key;
  int id;
  bool reference;
};
constexpr std::array<FieldRow, 2> kFields = {{{"Reference", 0, true}, {"Value", 1, false}}};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && space(text[pos])) ++pos;
  return pos;
}

// The direct child lists of `list`, in order; nothing when it is malformed.
std::vector<std::string_view> children(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t pos = 1;
  while (pos < list.size()) {
    if (list[pos] == '"') {
      pos = skip_string(list, pos);
      if (pos == std::string_view::npos) return {};
    } else if (list[pos] == '(') {
      const std::size_t end = skip_list(list, pos);
      if (end == std::string_view::npos) return {};
      out.push_back(list.substr(pos, end - pos));
      pos = end;
    } else {
      ++pos;
    }
  }
  return out;
}

// The quoted string at `pos` (quotes included), or an empty view.
std::string_view quoted_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '"') return {};
  const std::size_t end = skip_string(text, pos);
  return end == std::string_view::npos ? std::string_view{} : text.substr(pos, end - pos);
}

std::optional<std::vector<double>> numbers_after(std::string_view list, std::size_t pos) {
  std::vector<double> out;
  while (true) {
    pos = skip_space(list, pos);
    if (pos >= list.size() || list[pos] == ')') return out;
    std::size_t end = pos;
    while (end < list.size() && !space(list[end]) && list[end] != ')') ++end;
    double value = 0;
    const auto r = std::from_chars(list.data() + pos, list.data() + end, value);
    if (r.ec != std::errc() || r.ptr != list.data() + end || !std::isfinite(value)) {
      return std::nullopt;
    }
    out.push_back(value);
    pos = end;
  }
}

bool starts_list(std::string_view list, std::string_view key) {
  return list.size() > key.size() + 1 && list.compare(1, key.size(), key) == 0 &&
         (space(list[key.size() + 1]) || list[key.size() + 1] == ')');
}

// Sheet millimetres as KiCad keeps them (a tenth of a micrometre), so that the
// sum of two decimals is written as the decimal it is.
std::string sheet_number(double mm) { return theme::format_number(std::round(mm * 1e4) / 1e4); }

// One placed property from the library's, or nothing when it does not read.
std::optional<std::string> placed(std::string_view property, const FieldRow& row, Point at) {
  constexpr std::string_view opening = "(property ";
  const std::string_view key = quoted_at(property, opening.size());
  if (key.size() < 2) return std::nullopt;
  const std::string_view value = quoted_at(property, skip_space(property, opening.size() + key.size()));
  if (value.size() < 2) return std::nullopt;

  std::string text(value.substr(0, value.size() - 1));
  // The reference's prefix, unnumbered as on any symbol not yet annotated.
  if (row.reference && text.back() != '?') text += '?';
  text += '"';

  std::string out = "    (property \"" + std::string(row.key) + "\" " + text + " (id " +
                    std::to_string(row.id) + ")";
  bool placed_at = false;
  for (const std::string_view child : children(property)) {
    if (starts_list(child, "id")) continue;
    if (starts_list(child, "at")) {
      const auto numbers = numbers_after(child, 3);
      if (!numbers || numbers->size() < 2 || numbers->size() > 3) return std::nullopt;
      // Library y points up, sheet y down; an unturned symbol keeps the
      // field's own angle.
      out += " (at " + sheet_number(at.x + (*numbers)[0]) + " " + sheet_number(at.y - (*numbers)[1]) +
             " " + theme::format_number(numbers->size() == 3 ? (*numbers)[2] : 0.0) + ")";
      placed_at = true;
      continue;
    }
    out += "\n      ";
    out += child;
  }
  if (!placed_at) return std::nullopt;
  out += "\n    )\n";
  return out;
}

}  // namespace

std::string placed_fields(std::string_view block, Point at) {
  std::string out;
  for (const FieldRow& row : kFields) {
    const std::string wanted = "(property \"" + std::string(row.key) + "\"";
    for (const std::string_view child : children(block)) {
      if (child.substr(0, wanted.size()) != wanted) continue;
      if (const auto field = placed(child, row, at)) out += *field;
      break;
    }
  }
  return out;
}

}  // namespace vellix::render_sym
