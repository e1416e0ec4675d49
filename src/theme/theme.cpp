/*
 * Turns plotted symbol and footprint SVGs into themed ones by a fixed series of text rewrites.
 * Both entry points normalise the text, read the view box, insert definitions and a canvas sized
 * from it behind the opening svg tag, and recolour or remove parts by pattern. Each step works on
 * the result of the one before, so the frame must be settled before the canvas is sized, and later
 * sweeps also pass over the inserted blocks. Patterns and the recolour table are built on first
 * use and kept in function statics.
 */
#include "theme/theme.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "theme/extent.hpp"
#include "theme/layers.hpp"
#include "theme/palette.hpp"
#include "theme/pattern.hpp"
#include "tools/decimal.hpp"

namespace vellix::theme {

using theme::palette;

namespace {

// Line feeds inside the blocks are part of the output, byte for byte.
constexpr std::string_view kSymbolBody = R"re(
<defs>
  <linearGradient id="orvane-body-grad" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0%" stop-color="{body_top}"/>
    <stop offset="100%" stop-color="{body_bottom}"/>
  </linearGradient>
</defs>
<style><![CDATA[
  /* Stroked text groups (KiCad renders text as paths in <g class="stroked-text">) */
  g.stroked-text path {
    stroke: {text_colour} !important;
    fill: {text_colour} !important;
  }
  text[opacity="0"] {
    fill: {text_colour} !important;
  }
  .pin-highlight path {
    stroke: #00e6dc !important;
  }
  .pin-highlight g.stroked-text path {
    stroke: #00e6dc !important;
  }
  .group-highlight g.stroked-text path {
    stroke: #FFD180 !important;
  }
]]></style>)re";

// SVG paints in document order, so the plain background must stay first, with the grid and the
// glow over it. The ids in the url() fills must match the definitions above them, and
// userSpaceOnUse ties the grid step to the units of the view box.
constexpr std::string_view kSymbolCanvas =
    R"re(<defs>
  <radialGradient id="orvane-canvas-glow" cx="{cx}" cy="{cy}" r="{r}" gradientUnits="userSpaceOnUse">
    <stop offset="0%"  stop-color="#00b8b0" stop-opacity="0.06"/>
    <stop offset="70%" stop-color="#00b8b0" stop-opacity="0"/>
  </radialGradient>
  <pattern id="orvane-canvas-grid" x="0" y="0" width="2.54" height="2.54" patternUnits="userSpaceOnUse">
    <line x1="0" y1="0" x2="2.54" y2="0" stroke="rgba(255,255,255,0.025)" stroke-width="0.06"/>
    <line x1="0" y1="0" x2="0" y2="2.54" stroke="rgba(255,255,255,0.025)" stroke-width="0.06"/>
  </pattern>
</defs>
<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="{canvas_bg}"/>
<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="url(#orvane-canvas-grid)"/>
<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="url(#orvane-canvas-glow)"/>)re";

// Only defines the grid; kFootprintCanvas paints with it through the same id, so the two must
// change together.
constexpr std::string_view kFootprintGrid = R"re(
<defs>
  <pattern id="orvane-pcb-grid" x="0" y="0" width="1" height="1" patternUnits="userSpaceOnUse">
    <line x1="0" y1="0" x2="1" y2="0" stroke="rgba(255,255,255,0.03)" stroke-width="0.05"/>
    <line x1="0" y1="0" x2="0" y2="1" stroke="rgba(255,255,255,0.03)" stroke-width="0.05"/>
  </pattern>
</defs>)re";

constexpr std::string_view kFootprintCanvas =
    R"re(<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="{canvas_bg}"/>
<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="url(#orvane-pcb-grid)"/>)re";

using Fills = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Puts each value in place of its "{name}"; other braces (the CSS rules) stay.
std::string fill_template(std::string_view tmpl, Fills fills) {
  // The template is read once from left to right. An inserted value is not scanned again, so a
  // brace inside a value is never taken for a placeholder.
  std::string out;
  out.reserve(tmpl.size() + 128);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      bool replaced = false;
      for (const auto& [name, value] : fills) {
        // The names carry their own braces, so "{x}" matches as a whole, and the "{" of a CSS rule
        // matches no name and is copied below.
        if (tmpl.compare(i, name.size(), name) == 0) {
          out.append(value);
          i += name.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out.push_back(tmpl[i]);
    ++i;
  }
  return out;
}

// Appends to out rather than replacing it. `from` must not be empty: an empty needle would be
// found at the same place again and the loop would not end.
void replace_plain(std::string& out, std::string_view text, std::string_view from,
                   std::string_view to) {
  std::size_t i = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos;
       hit = text.find(from, i)) {
    out.append(text.substr(i, hit - i));
    out.append(to);
    i = hit + from.size();
  }
  out.append(text.substr(i));
}

std::string strip(std::string_view text, const RE2& re, Scope scope) {
  // The writer appends nothing, so each match is replaced by an empty string.
  return replace_matches(re, text, scope, [](std::string&, const Groups&) {});
}

void strip_in_place(std::string& text, const RE2& re, Scope scope) {
  replace_in_place(re, text, scope, [](std::string&, const Groups&) {});
}

// Every U+FEFF at the very start, however many.
std::string_view drop_leading_boms(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  return text;
}

// The same set as kSpaceClass in the header, here as code points instead of bytes; a change to one
// needs the same change in the other.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 character of `len` bytes at `p` (len 1 to 3 is
// all that white space needs); anything else yields a non-space value.
char32_t decode(const unsigned char* p, std::size_t len) {
  if (len == 1) return p[0] < 0x80 ? p[0] : 0xFFFD;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start an overlong form, so two-byte characters begin at C2.
  if (len == 2 && p[0] >= 0xC2 && p[0] <= 0xDF && cont(p[1])) {
    return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  }
  if (len == 3 && (p[0] & 0xF0) == 0xE0 && cont(p[1]) && cont(p[2])) {
    // E2 80 83 gives 0x2000 | 0 | 3 = 0x2003, an em space. A result below 0x800 would be an
    // overlong form and is turned into a non-space.
    const char32_t c = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return c >= 0x800 ? c : 0xFFFD;
  }
  return 0xFFFD;
}

std::size_t leading_space(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    // A length of 0 stands for a stray continuation byte or the lead of a four-byte character.
    // Neither can be white space, so the run ends there.
    const std::size_t len = p[i] < 0x80 ? 1 : (p[i] & 0xE0) == 0xC0 ? 2 : (p[i] & 0xF0) == 0xE0 ? 3 : 0;
    if (len == 0 || i + len > text.size() || !is_unicode_space(decode(p + i, len))) break;
    i += len;
  }
  return i;
}

std::size_t trailing_space(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t end = text.size();
  while (end > 0) {
    // Walks back from the last byte over at most two continuation bytes to find the lead. For a
    // text ending in E3 80 80 it stops at E3 and decodes three bytes as U+3000.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 3 && (p[start] & 0xC0) == 0x80) --start;
    if (!is_unicode_space(decode(p + start, end - start))) break;
    end = start;
  }
  return text.size() - end;
}

void trim_unicode_space(std::string& text) {
  // The tail goes first; a text of nothing but white space is empty after this, and the next line
  // then measures 0.
  text.resize(text.size() - trailing_space(text));
  text.erase(0, leading_space(text));
}

// "(<svg[^>]*>)" -> the opening tag, then `insert`; only the first one.
void insert_after_svg_open(std::string& text, std::string_view insert) {
  static const FixedPattern svg_open("<svg[^>]*>");
  // The insert is appended as it is, so "${" in it has no special meaning. A text with no opening
  // svg tag stays unchanged and gets no insert.
  replace_in_place(svg_open.re(), text, Scope::first,
                                 [&](std::string& out, const Groups& g) {
                                   out.append(view(g[0]));
                                   out.append(insert);
                                 });
}

// Where "white" starts in a tag matched by <rect[^>]*fill="(?i)white"[^>]*>.
// The greedy [^>]* before it takes the last such attribute (the tag holds no
// ">" before its end), which is what a capture group would have reported.
std::size_t white_fill_colour(std::string_view tag) {
  constexpr std::string_view attribute = "fill=\"";
  auto is_white = [&](std::size_t at) {
    constexpr std::string_view white = "white";
    // There must be at least one byte after the five letters, which keeps the look at the closing
    // quote inside the tag.
    if (tag.size() - at <= white.size() || tag[at + white.size()] != '"') return false;
    for (std::size_t i = 0; i < white.size(); ++i) {
      // Setting bit 0x20 turns an ASCII capital into its small letter: 'W' is 0x57 and becomes
      // 0x77, 'w'.
      if ((tag[at + i] | 0x20) != white[i]) return false;  // ASCII letters only
    }
    return true;
  };
  // Goes backwards through the fill attributes until one is white: with fill="white" followed by
  // fill="red" it passes the red one and returns the first. The test for 0 keeps at - 1 from
  // wrapping round.
  for (std::size_t at = tag.rfind(attribute); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : tag.rfind(attribute, at - 1)) {
    if (is_white(at + attribute.size())) return at + attribute.size();
  }
  return 0;  // unreachable for a matched tag
}

// Makes only what follows the '#' blind to case: "stroke:#840000" becomes "stroke:#(?i)840000",
// which also takes "#a90000" for "#A90000" in other rows, while the property name must match
// exactly. The rest of `find` is read as a regular expression and is not escaped.
std::string recolour_pattern(std::string_view find) {
  std::string pattern(find);
  const std::size_t hash = pattern.find('#');
  if (hash != std::string::npos) pattern.insert(hash + 1, "(?i)");
  return pattern;
}

std::string recolour_with(const RE2& re, std::string_view text, std::string_view replacement) {
  if (!re.ok()) return std::string(text);
  return replace_matches(re, text, Scope::every,
                                 [&](std::string& out, const Groups& g) {
                                   expand_rewrite(out, replacement, g);
                                 });
}

// `find` is pattern source that still has to go through recolour_pattern, and `replacement` is a
// rewrite in which "${n}" would expand.
struct RecolourRow {
  std::string find;
  std::string replacement;
};

std::string with_colour(std::string_view form, std::string_view colour) {
  std::string out;
  replace_plain(out, form, "{colour}", colour);
  return out;
}

// KiCad's schematic colours mapped onto the theme, in the order applied.
const std::vector<RecolourRow>& recolour_rows() {
  static const std::vector<RecolourRow> rows = [] {
    constexpr std::string_view stroke_prop = "stroke:{colour}";
    constexpr std::string_view stroke_attr = "stroke=\"{colour}\"";
    constexpr std::string_view fill_prop = "fill:{colour}";
    constexpr std::string_view fill_attr = "fill=\"{colour}\"";
    auto row = [](std::string_view form, std::string_view from, std::string_view to) {
      return RecolourRow{with_colour(form, from), with_colour(form, to)};
    };
    // The rows are applied one after another to the same text, so a row sees what earlier rows
    // wrote. A palette colour equal to the source colour of a later row would be changed a second
    // time.
    return std::vector<RecolourRow>{
        row(stroke_prop, "#840000", palette.pinWire),
        row(stroke_attr, "#840000", palette.pinWire),
        row(fill_prop, "#840000", palette.pinWire),
        row(fill_attr, "#840000", palette.pinWire),
        {with_colour(fill_prop, "#ffffc2"), "fill:url(#orvane-body-grad)"},
        {with_colour(fill_attr, "#ffffc2"), "fill=\"url(#orvane-body-grad)\""},
        row(stroke_prop, "#A90000", palette.pinName),
        row(stroke_attr, "#A90000", palette.pinName),
        row(fill_prop, "#A90000", palette.pinName),
        row(fill_attr, "#A90000", palette.pinName),
        row(stroke_prop, "#006464", "#484f58"),
        row(fill_prop, "#006464", "#484f58"),
    };
  }();
  return rows;
}

// The view box shrunk to what is drawn, the white page background aside: it
// is removed later and must not hold the frame open.
std::string fit_to_drawing(const std::string& text, const RE2& white_rect) {
  // The extent is measured on a copy without the white rectangles, but the new view box is set on
  // the text that still has them. When nothing can be measured the text comes back as it was.
  const auto drawing = drawing_extent(strip(text, white_rect, Scope::every));
  return drawing ? fit_view_box(text, *drawing) : text;
}

// RE2 objects cannot be copied, hence the pointer. `row` points into the static table of
// recolour_rows(), which is not changed after it is built, so the pointer stays valid.
struct CompiledRow {
  std::unique_ptr<RE2> re;
  const RecolourRow* row;
};

}  // namespace

std::string format_number(double value) {
  // A view box at the edge of the double range can overflow the glow centre;
  // there is no decimal for that, so it shows as to_chars spells it.
  if (!std::isfinite(value)) {
    // An x and a width of 1.7e308 put the centre at 2.55e308, past the largest double, and this
    // prints "inf".
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  return tools::plain_decimal(tools::shortest_decimal(value), "");
}

std::string strip_preamble(std::string_view svg) {
  static const FixedPattern xml_decl(R"re(<\?xml[^?]*\?>)re");
  static const FixedPattern doctype("<!DOCTYPE[^>]*>");
  static const FixedPattern title("<title>[^<]*</title>");
  static const FixedPattern desc("<desc>[^<]*</desc>");
  std::string text;
  text.reserve(svg.size());
  // Line ends are unified before anything else, so the result has the same bare line feeds as the
  // blocks inserted later. A carriage return without a line feed stays.
  replace_plain(text, svg, "\r\n", "\n");
  strip_in_place(text, xml_decl.re(), Scope::first);
  strip_in_place(text, doctype.re(), Scope::first);
  // The text between the tags may hold no '<', so a title with markup inside is left in place.
  strip_in_place(text, title.re(), Scope::every);
  strip_in_place(text, desc.re(), Scope::every);
  return text;
}

// The pattern comes from the caller and is compiled anew on each call. One that does not compile
// leaves the text as it is instead of aborting as a FixedPattern does.
std::string strip_first(std::string_view text, std::string_view pattern) {
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), dynamic_options());
  if (!re.ok()) return std::string(text);
  return strip(text, re, Scope::first);
}

std::string strip_all(std::string_view text, std::string_view pattern) {
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), dynamic_options());
  if (!re.ok()) return std::string(text);
  return strip(text, re, Scope::every);
}

ViewBox parse_view_box(std::string_view svg, double dx, double dy, double dw, double dh) {
  static const FixedPattern view_box([] {
    const std::string number = "-?[0-9.]+";
    const std::string gap = std::string(kSpaceClass) + "+";
    return "viewBox=\"" + number + gap + number + gap + number + gap + number + "\"";
  }());
  // Starts from the defaults, which all four stay in force when no view box matches.
  ViewBox box{dx, dy, dw, dh};
  for_each_match(view_box.re(), svg, Scope::first, [&](const Groups& g) {
    // The label 'viewBox="' holds no digit, point or minus, so the whole match can be split
    // without cutting the label off first.
    const auto numbers = number_runs(view(g[0]));
    if (numbers.size() != 4) return;  // cannot happen for a match
    // Each number falls back by itself: for "1.2.3 0 10 10" only x takes its default.
    box.x = read_decimal(numbers[0]).value_or(dx);
    box.y = read_decimal(numbers[1]).value_or(dy);
    box.w = read_decimal(numbers[2]).value_or(dw);
    box.h = read_decimal(numbers[3]).value_or(dh);
  });
  return box;
}

// Compiles the pattern on every call, unlike the table of theme_symbol_svg. "${n}" in the
// replacement expands to the groups of `find`.
std::string recolour(std::string_view text, std::string_view find, std::string_view replacement) {
  const RE2 re(recolour_pattern(find), dynamic_options());
  return recolour_with(re, text, replacement);
}

std::string theme_symbol_svg(std::string_view svg) {
  static const FixedPattern white_rect(R"re(<rect[^>]*fill="(?i)white"[^>]*>)re");
  // The same body colour as the "#ffffc2" rows, in rgb() notation: ff is 255 and c2 is 194.
  static const FixedPattern rgb_body_fill([] {
    const std::string s = std::string(kSpaceClass) + "*";
    return R"re(fill="rgb\()re" + s + "255" + s + "," + s + "255" + s + "," + s + "194" + s +
           R"re(\)")re";
  }());
  static const FixedPattern black_group(
      "<g" + std::string(kSpaceClass) + R"re(+style="fill:#000000[^"]*")re");
  static const std::vector<CompiledRow> rows = [] {
    std::vector<CompiledRow> compiled;
    for (const RecolourRow& row : recolour_rows()) {
      // Takes the address of the element in the static table, which works because the loop
      // variable is a reference and not a copy.
      compiled.push_back(
          {std::make_unique<RE2>(recolour_pattern(row.find), dynamic_options()), &row});
    }
    return compiled;
  }();

  // Byte order marks must go first: U+FEFF is not in the white space set, so the trim would stop
  // in front of one.
  std::string text = strip_preamble(drop_leading_boms(svg));
  trim_unicode_space(text);

  // Swaps just the five letters of the colour and keeps the rest of the tag, so position and size
  // are unchanged. Further white rectangles are left alone.
  replace_in_place(white_rect.re(), text, Scope::first,
                                 [](std::string& out, const Groups& g) {
                                   const std::string_view tag = view(g[0]);
                                   const std::size_t colour = white_fill_colour(tag);
                                   out.append(tag.substr(0, colour));
                                   out.append(palette.canvasBg);
                                   out.append(tag.substr(colour + 5));
                                 });

  const ViewBox box = parse_view_box(text, 0, 0, 100, 100);
  const double cx = box.x + box.w * 0.5;
  const double cy = box.y + box.h * 0.5;
  // For the view box "0 0 20 10" the centre is 10, 5 and the radius 14. On a square box 0.7 of the
  // side nearly reaches the corners, which lie at 0.707.
  const double r = std::max(box.w, box.h) * 0.7;

  const std::string body = fill_template(kSymbolBody, {{"{body_top}", palette.bodyFill},
                                                       {"{body_bottom}", palette.bodyFillGrad},
                                                       {"{text_colour}", palette.pinName}});
  const std::string x = format_number(box.x), y = format_number(box.y);
  const std::string w = format_number(box.w), h = format_number(box.h);
  const std::string canvas =
      fill_template(kSymbolCanvas, {{"{cx}", format_number(cx)},
                                    {"{cy}", format_number(cy)},
                                    {"{r}", format_number(r)},
                                    {"{x}", x},
                                    {"{y}", y},
                                    {"{w}", w},
                                    {"{h}", h},
                                    {"{canvas_bg}", palette.canvasBg}});
  // Placed right behind the opening tag, the canvas is painted before the drawing and so lies
  // beneath it.
  insert_after_svg_open(text, "\n" + body + "\n" + canvas);

  for (const CompiledRow& row : rows) {
    // These sweeps also cover the style and canvas just inserted, so a colour written there in the
    // form of a row would be replaced too.
    replace_in_place(*row.re, text, Scope::every, [&](std::string& out, const Groups& g) {
      expand_rewrite(out, row.row->replacement, g);
    });
  }

  replace_in_place(rgb_body_fill.re(), text, Scope::every,
                                 [](std::string& out, const Groups&) {
                                   out.append(R"re(fill="url(#orvane-body-grad)")re");
                                 });

  replace_in_place(black_group.re(), text, Scope::first,
                           [](std::string& out, const Groups& g) {
                             // Rewrites the fill inside the matched style and keeps its other
                             // declarations. Shapes that inherit their fill from this first group
                             // are then no longer filled black.
                             replace_plain(out, view(g[0]), "fill:#000000", "fill:none");
                           });
  return text;
}

std::string theme_footprint_svg(std::string_view svg, Framing framing) {
  static const FixedPattern invisible_text(R"re(<text[^>]*opacity="0"[^<]*</text>)re");
  // (?s) lets the dot cross line ends, and the lazy ".*?" stops at the first closing g tag, so
  // drawing parts between two text groups are not swept away.
  static const FixedPattern stroked_text(R"re((?s)<g class="stroked-text">.*?</g>)re");
  // Takes two to six f's with or without '#', so "#fff" and "#FFFFFF" match as well as "white".
  static const FixedPattern white_rect(R"re(<rect[^>]*fill="(?i)#?(?:f{2,6}|white)"[^>]*/?>)re");

  std::string text = strip_preamble(svg);
  strip_in_place(text, invisible_text.re(), Scope::every);
  strip_in_place(text, stroked_text.re(), Scope::every);
  trim_unicode_space(text);
  if (framing == Framing::fit_drawing) {
    // At card size the translucent paste and mask turn the copper pink.
    text = fit_to_drawing(drop_paste_and_mask(text), white_rect.re());
  }

  // Read after the optional fitting, so that the canvas covers the shrunk frame. Without a
  // readable view box it spans -50 to 50 on both axes.
  const ViewBox box = parse_view_box(text, -50, -50, 100, 100);
  const std::string canvas = fill_template(kFootprintCanvas, {{"{x}", format_number(box.x)},
                                                              {"{y}", format_number(box.y)},
                                                              {"{w}", format_number(box.w)},
                                                              {"{h}", format_number(box.h)},
                                                              {"{canvas_bg}", palette.canvasBg}});
  insert_after_svg_open(text, std::string("\n") + std::string(kFootprintGrid) + "\n" + canvas);
  // Runs after the insert and so passes over the new canvas as well; palette.canvasBg must not be
  // a spelling of white that this pattern takes, or the background would be removed with the page.
  strip_in_place(text, white_rect.re(), Scope::every);
  return text;
}

}  // namespace vellix::theme
