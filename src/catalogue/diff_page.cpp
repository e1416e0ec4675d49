/*
 * Builds the before/after page as one string, from front to back. build_diff_page writes the head,
 * the style and a link for each chip, then has chip_section write one section per chip, which in
 * turn calls the helpers for pictures, overlay and check results. They all append to the same
 * string, so the order of calls is the order of the markup, and each helper closes the elements it
 * opens. Text from the data passes through text() or percent_encode, and picture bytes through
 * base64.
 */
#include "catalogue/diff_page.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "catalogue/catalogue.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"

namespace vellix::catalogue {
namespace {

using theme::palette;

// Indexed by chip::Kind.
constexpr std::array<std::string_view, chip::kind_count> kind_titles = {"symbol", "footprint",
                                                                        "3D (as-is)"};

// Puts the colours first as custom properties, so that the pair "canvas" becomes --canvas, and
// then the fixed rules that read them with var().
std::string style_sheet() {
  const std::pair<std::string_view, std::string_view> colours[] = {
      {"canvas", palette.canvasBg},  {"card", palette.bodyFill},   {"line", palette.bodyStroke},
      {"muted", palette.pinNumber},  {"text", "#e6edf3"},           {"teal", palette.accentTeal},
      {"teal2", palette.accentTealBright}, {"amber", palette.groupLabel},
      {"red", palette.padStroke},    {"green", "#3fb950"},
  };
  std::string css = ":root{";
  for (const auto& [name, value] : colours) {
    css.append("--").append(name).append(":").append(value).append(";");
  }
  css += "color-scheme:dark}";
  // Several selectors depend on words written elsewhere: .changed, .added and .removed are the
  // values of DiffChipView::change, and input[value=old] and input[value=new] are the radio values
  // from overlay(). Renaming one side alone silently turns the rule off. The :has() rules do the
  // switching between layers, since the page's policy lets no script run.
  css += R"CSS(
*{box-sizing:border-box}
html{background:var(--canvas);color:var(--text);font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
body{margin:0 auto;max-width:1400px;padding:1rem 1.2rem 3rem}
a{color:var(--teal2)}
:focus-visible{outline:2px solid var(--teal2);outline-offset:2px}
h1{font-size:1.4rem;margin:.2rem 0}
.sub{color:var(--muted)}
nav ul{list-style:none;padding:0;display:flex;flex-wrap:wrap;gap:.4rem}
nav a{display:inline-block;padding:.15rem .5rem;border:1px solid var(--line);border-radius:4px;text-decoration:none}
.chip{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:.8rem 1rem;margin:1.2rem 0}
.chip h2{margin:0 0 .3rem;font-size:1.2rem}
.badge{font-size:.75rem;padding:.05rem .45rem;border-radius:4px;margin-left:.5rem;vertical-align:middle;border:1px solid}
.changed .badge{color:var(--amber)}.added .badge{color:var(--green)}.removed .badge{color:var(--red)}
.files{color:var(--muted);margin:.2rem 0 .6rem}
.row{display:grid;grid-template-columns:8rem 1fr 1fr;gap:.8rem;align-items:start;margin:.6rem 0}
.row>h3{font-size:.95rem;margin:.3rem 0;color:var(--muted)}
figure{margin:0;background:var(--canvas);border:1px solid var(--line);border-radius:6px;padding:.4rem}
figure.wide{grid-column:2 / span 2}
figcaption{font-size:.8rem;color:var(--muted)}
figure img{display:block;width:100%;height:auto;max-height:360px;object-fit:contain}
.none{color:var(--muted);font-style:italic;padding:1rem .4rem}
.verdict{font-size:.9rem}.verdict ul{margin:.2rem 0;padding-left:1.2rem}
.ok{color:var(--green)}.warn{color:var(--amber)}.err{color:var(--red)}
.overlay fieldset{border:0;padding:0;margin:0 0 .3rem;display:flex;gap:.8rem;font-size:.85rem}
.stack{position:relative;width:100%;max-width:560px}
.stack img{position:absolute;max-height:none}
.stack .old{filter:hue-rotate(180deg) saturate(1.6)}
.stack .new{mix-blend-mode:screen}
.overlay:has(input[value=old]:checked) .stack .new{display:none}
.overlay:has(input[value=new]:checked) .stack .old{display:none}
.legend{font-size:.8rem;color:var(--muted)}
)CSS";
  return css;
}

// Fits element text and quoted attribute values alike, because both kinds of quote are escaped
// too.
void text(std::string& out, std::string_view t) { append_html_escaped(out, t); }

// Four decimals, so a third of 100 becomes "33.3333". A longer result than the buffer holds is cut
// by snprintf, not written past its end.
std::string fixed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// Expects a picture with bytes; figure() tests that first. The base64 text goes out unescaped, as
// its alphabet has no character that is special in a quoted attribute.
void image(std::string& out, const DiffImage& img, std::string_view alt, std::string_view cls = {}) {
  out += "<img";
  if (!cls.empty()) out.append(" class=\"").append(cls).append("\"");
  out += " alt=\"";
  text(out, alt);
  out += "\" src=\"data:";
  text(out, img.media_type);
  out += ";base64,";
  out += base64(img.bytes);
  out += "\">";
}

// One side's picture of one kind, or why there is none.
void figure(std::string& out, const DiffChipView& chip, const DiffSideView& side,
            std::string_view side_name, std::size_t kind, bool wide) {
  // The wide form spans both picture columns of the row, so it stands in for two figures and must
  // be the only one there.
  out += wide ? "<figure class=\"wide\">" : "<figure>";
  const std::string alt =
      chip.mpn + " " + std::string(kind_titles[kind]) + ", " + std::string(side_name);
  // The order of the tests matters: an absent chip has no pictures either, and would otherwise be
  // reported as "no picture". Only an added chip lacks its earlier side, so any other change is
  // worded as a removal.
  if (!side.present) {
    out += "<div class=\"none\">";
    out += chip.change == "added" ? "not in the library before" : "removed from the library";
    out += "</div>";
  } else if (!side.pictures[kind].bytes.empty()) {
    image(out, side.pictures[kind], alt);
  } else {
    out += "<div class=\"none\">";
    // A kind can lack both a picture and a reason, for one that was not rendered; the plain words
    // keep the box from being empty.
    text(out, side.failures[kind].empty() ? "no picture" : side.failures[kind]);
    out += "</div>";
  }
  out += "<figcaption>";
  text(out, side_name);
  out += "</figcaption></figure>";
}

// The two fit pictures layered on their common board frame: each lies where
// its own view box says, so what moved shows as two colours.
void overlay(std::string& out, const DiffChipView& chip) {
  const DiffImage& a = chip.before.fit;
  const DiffImage& b = chip.after.fit;
  if (a.bytes.empty() || b.bytes.empty()) return;
  const theme::ViewBox va = theme::parse_view_box(a.bytes, 0, 0, 0, 0);
  const theme::ViewBox vb = theme::parse_view_box(b.bytes, 0, 0, 0, 0);
  // Written as a negated "greater than", so that a NaN size is turned away along with zero and
  // negative ones. From here on the frame's width and height can be divided by.
  if (!(va.w > 0 && va.h > 0 && vb.w > 0 && vb.h > 0)) return;
  // The frame is the smallest box around both view boxes. If one covers x from 0 to 10 and the
  // other 5 to 15, the frame is 15 wide.
  const double x0 = std::min(va.x, vb.x), y0 = std::min(va.y, vb.y);
  const double x1 = std::max(va.x + va.w, vb.x + vb.w), y1 = std::max(va.y + va.h, vb.y + vb.h);
  const double w = x1 - x0, h = y1 - y0;
  const auto place = [&](const theme::ViewBox& v) {
    // Percentages of the frame keep the layers aligned at any display width. In the example above
    // the second picture gets left 33.3333% and width 66.6667%.
    return "left:" + fixed((v.x - x0) / w * 100) + "%;top:" + fixed((v.y - y0) / h * 100) +
           "%;width:" + fixed(v.w / w * 100) + "%;height:" + fixed(v.h / h * 100) + "%";
  };
  // Radio buttons with the same name exclude each other across the page, so each chip needs its
  // own group name.
  const std::string group = "ov-" + percent_encode(chip.mpn);
  out += "<div class=\"row overlay\"><h3>footprint overlay</h3><figure class=\"wide\">"
         "<fieldset><legend class=\"legend\">Show</legend>";
  // The first word of each pair is what the style sheet tests. "both" has no rule of its own, so
  // neither layer is hidden.
  const std::pair<std::string_view, std::string_view> choices[] = {
      {"both", "both"}, {"old", "before"}, {"new", "after"}};
  for (const auto& [value, label] : choices) {
    out += "<label><input type=\"radio\" name=\"";
    text(out, group);
    out.append("\" value=\"").append(value).append("\"");
    if (value == "both") out += " checked";
    out.append(">").append(label).append("</label>");
  }
  // The layers are positioned absolutely and give their parent no height; the aspect ratio
  // supplies it. It must be that of the frame, or the percentages would stretch the pictures.
  out += "</fieldset><div class=\"stack\" style=\"aspect-ratio:" + fixed(w) + " / " + fixed(h) +
         "\">";
  std::string alt = chip.mpn + " footprint before";
  // The earlier picture comes first so that the later one is painted over it and its screen blend
  // has something to mix with.
  out += "<img class=\"old\" style=\"" + place(va) + "\" alt=\"";
  text(out, alt);
  out += "\" src=\"data:image/svg+xml;base64," + base64(a.bytes) + "\">";
  alt = chip.mpn + " footprint after";
  out += "<img class=\"new\" style=\"" + place(vb) + "\" alt=\"";
  text(out, alt);
  out += "\" src=\"data:image/svg+xml;base64," + base64(b.bytes) + "\">";
  out += "</div><figcaption class=\"legend\">before tinted blue-green, after in red; where they "
         "agree the two add up</figcaption></figure></div>\n";
}

// `verdict` has two meanings: the summary when the check ran, and the reason when it did not. That
// is why `checked` is tested before the findings, whose empty list would otherwise read as OK.
void verdict(std::string& out, const DiffSideView& side) {
  out += "<div class=\"verdict\">";
  if (!side.present) {
    out += "<span class=\"none\">—</span>";
  } else if (!side.checked) {
    out += "<span class=\"err\">cannot check: ";
    text(out, side.verdict);
    out += "</span>";
  } else if (side.findings.empty()) {
    out += "<span class=\"ok\">OK: ";
    text(out, side.verdict);
    out += "</span>";
  } else {
    out += "<span class=\"warn\">";
    text(out, side.verdict);
    out += "</span><ul>";
    for (const auto& f : side.findings) {
      out += "<li class=\"warn\">";
      text(out, f);
      out += "</li>";
    }
    out += "</ul>";
  }
  // Problems are listed in every case, even beside an absent chip or a good result.
  for (const auto& p : side.problems) {
    out += "<div class=\"err\">";
    text(out, p);
    out += "</div>";
  }
  out += "</div>";
}

// The id "chip-" plus the encoded name is the target of the link in build_diff_page; both must be
// built alike. Encoding also removes white space, at which aria-labelledby would split the value
// into several ids. The tabindex lets the section take focus when the link is followed.
void chip_section(std::string& out, const DiffChipView& chip) {
  out += "<section class=\"chip ";
  text(out, chip.change);
  out += "\" id=\"chip-";
  out += percent_encode(chip.mpn);
  out += "\" tabindex=\"-1\" aria-labelledby=\"h-";
  out += percent_encode(chip.mpn);
  out += "\"><h2 id=\"h-";
  out += percent_encode(chip.mpn);
  out += "\">";
  text(out, chip.mpn);
  out += "<span class=\"badge\">";
  text(out, chip.change);
  out += "</span></h2><p class=\"files\">";
  for (std::size_t i = 0; i < chip.changed_files.size(); ++i) {
    if (i) out += ", ";
    out += "<code>";
    text(out, chip.changed_files[i]);
    out += "</code>";
  }
  out += "</p>\n";
  const bool both = chip.before.present && chip.after.present;
  for (std::size_t k = 0; k < chip::kind_count; ++k) {
    out += "<div class=\"row\"><h3>";
    text(out, kind_titles[k]);
    if (both && !chip.changed[k]) out += " <span class=\"sub\">(unchanged)</span>";
    out += "</h3>";
    // The `changed` flags count only when the chip exists on both sides. An unchanged kind is then
    // drawn once, from the later side; an added or removed chip always gets two figures, one of
    // them saying why it is empty.
    if (both && !chip.changed[k]) {
      figure(out, chip, chip.after, "before and after", k, true);
    } else {
      figure(out, chip, chip.before, "before", k, false);
      figure(out, chip, chip.after, "after", k, false);
    }
    out += "</div>\n";
    // The overlay is a row of its own, so it is added after the footprint row is closed.
    if (k == static_cast<std::size_t>(chip::Kind::fp) && both) overlay(out, chip);
  }
  out += "<div class=\"row\"><h3>check</h3>";
  // The two results fill the second and third grid columns, under the pictures of the same side.
  verdict(out, chip.before);
  verdict(out, chip.after);
  out += "</div></section>\n";
}

}  // namespace

// Takes three bytes as one 24-bit number and writes it as four 6-bit digits, so "Man" becomes
// "TWFu". Empty input gives an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast comes before the shift because char may be signed; a byte from 0x80 up would
    // otherwise spread its sign over the higher bits.
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += digits[n >> 6 & 63];
    out += digits[n & 63];
  }
  // One or two bytes remain here. The missing ones count as zero bits and "=" fills the group: "M"
  // gives "TQ==" and "Ma" gives "TWE=".
  if (const std::size_t left = bytes.size() - i; left > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += left == 2 ? digits[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string build_diff_page(const DiffPage& page) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         // Everything is inside the page: nothing may be loaded or sent.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"color-scheme\" content=\"dark\">\n"
         "<meta name=\"generator\" content=\"vellix\">\n"
         "<link rel=\"icon\" href=\"data:,\">\n<title>";
  text(out, page.title);
  out += "</title>\n<style>";
  out += style_sheet();
  out += "</style>\n</head>\n<body>\n<header><h1>";
  text(out, page.title);
  out += "</h1><p class=\"sub\">";
  text(out, page.compared);
  out += " · ";
  std::size_t counts[3] = {0, 0, 0};
  for (const auto& c : page.chips) {
    // Slot 0 takes every word other than "added" and "removed", so the three counts add up to the
    // number of chips.
    ++counts[c.change == "added" ? 1 : c.change == "removed" ? 2 : 0];
  }
  out += std::to_string(counts[0]) + " changed, " + std::to_string(counts[1]) + " added, " +
         std::to_string(counts[2]) + " removed · ";
  text(out, page.generated_at);
  out += "</p></header>\n<nav aria-label=\"Chips\"><ul>";
  for (const auto& c : page.chips) {
    out += "<li class=\"";
    text(out, c.change);
    // Must stay the same string as the id that chip_section writes.
    out += "\"><a href=\"#chip-" + percent_encode(c.mpn) + "\">";
    text(out, c.mpn);
    out += "</a></li>";
  }
  out += "</ul></nav>\n<main>\n";
  if (page.chips.empty()) out += "<p class=\"none\">No chip's sources differ.</p>\n";
  for (const auto& c : page.chips) chip_section(out, c);
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace vellix::catalogue
