/*
 * Writes the catalogue page together with the data files it loads, taking one chip at a time. A
 * caller makes a PageWriter, calls add for each chip in page order and then finish once. add
 * renders the card, keeps the first few for the page itself, and appends the chip to two buffers,
 * one for searching and one for card data. Each buffer is emptied into `ready` as a numbered file
 * when it reaches its own size. finish writes out the remainders and returns the HTML, which needs
 * the final counts.
 */
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/catalogue.hpp"
#include "theme/palette.hpp"

namespace vellix::catalogue {

// Embedded at build time from page.css and page.js beside this file.
extern const std::string_view page_css;
// Both texts go into the page unescaped, so the script must not contain a closing script tag, nor
// the style a closing style tag.
extern const std::string_view page_js;

namespace {

using theme::palette;

// Indexed by chip::Kind.
constexpr std::array<std::string_view, chip::kind_count> kind_titles = {"symbol", "footprint",
                                                                        "3D"};

// The page's filter groups, in the order of their buttons and of their bits
// in the index's state letters.
constexpr std::array<std::string_view, 5> filters = {"complete", "pending", "failed", "stale",
                                                     "findings"};

// A symbol with more pins than this is too dense to read at card size.
constexpr std::size_t dense_symbol_pins = 8;
// Longer datasheet addresses are shown cut, and so as text, never as a link.
constexpr std::size_t datasheet_prefix_bytes = 1024;
// The cut for error messages, in tooltips and in the card data alike.
constexpr std::size_t message_prefix_bytes = 1000;
// Limits the findings written out per chip; the counts shown beside them are still the full
// number.
constexpr std::size_t findings_listed = 20;

// The page's own style. Colours come from the thumbnails' palette so cards
// and pictures sit on the same canvas.
std::string style_sheet() {
  // Each pair becomes a custom property, "card2" for instance --card2, written ahead of page_css.
  const std::pair<std::string_view, std::string_view> colours[] = {
      {"canvas", palette.canvasBg},      {"card", palette.bodyFill},
      {"card2", palette.bodyFillGrad},   {"line", palette.bodyStroke},
      {"muted", palette.pinNumber},      {"text", "#e6edf3"},
      {"teal", palette.accentTeal},      {"teal2", palette.accentTealBright},
      {"amber", palette.groupLabel},     {"red", palette.padStroke},
      {"violet", palette.courtyard},
  };
  std::string css = ":root{";
  for (const auto& [name, value] : colours) {
    css.append("--").append(name).append(":").append(value).append(";");
  }
  css += "color-scheme:dark}\n";
  css += page_css;
  return css;
}

void append_number(std::string& out, std::uint64_t n) { out += std::to_string(n); }

// "4.90 × 3.90 × 1.75 mm"; nothing for a box with a non-finite edge.
std::string bbox_text(const BBox& box) {
  std::string out;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // Each axis holds two edges, so -2.45 and 2.45 give "4.90". fabs below lets the edges come in
    // either order. A NaN or infinite edge makes the difference non-finite, and the text built so
    // far is dropped.
    const double size = box[axis][1] - box[axis][0];
    if (!std::isfinite(size)) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::fabs(size));
    if (axis > 0) out += " \u00d7 ";
    out += buf;
  }
  return out + " mm";
}

bool has_state(const Chip& chip, KindState state) {
  for (const KindStatus& k : chip.kinds) {
    if (k.state == state) return true;
  }
  return false;
}

// The filter groups as bits, 1 << the index in `filters`.
unsigned state_bits(const Chip& chip) {
  // Complete needs every kind rendered or fresh and nothing pending, so one missing picture or
  // source is enough to lose it.
  bool complete = !chip.pending;
  for (const KindStatus& k : chip.kinds) {
    if (k.state != KindState::rendered && k.state != KindState::fresh) complete = false;
  }
  unsigned bits = 0;
  if (complete) bits |= 1;
  if (chip.pending) bits |= 2;
  if (has_state(chip, KindState::failed)) bits |= 4;
  if (has_state(chip, KindState::stale)) bits |= 8;
  // A check that could not run is filed with the findings, so that filter shows both.
  if (chip.check.verdict == CheckVerdict::findings || chip.check.verdict == CheckVerdict::error) {
    bits |= 16;
  }
  return bits;
}

// The name is quoted for a shell because the command is shown for the user to copy.
std::string retry_command(const Chip& chip, std::size_t kind) {
  return "vellix rerender " + shell_word(chip.mpn) + " --kind " +
         chip::info(static_cast<chip::Kind>(kind)).name;
}

// Returns a reference into `status`, so it must not be kept longer than the status itself.
const std::string& cause_of(const KindStatus& status) {
  return status.cause.empty() ? status.message : status.cause;
}

// `src` and `alt` of an image in a card, or the placeholder when the file is absent.
void append_thumb(std::string& out, const std::string& chip_url, const std::string& file,
                  std::string_view mpn, std::string_view what, std::string_view attributes = {}) {
  // An empty name is how a chip says it has no such picture.
  if (file.empty()) {
    out += "<figure class=\"none\">no ";
    out += what;
    out += "</figure>";
    return;
  }
  out += "<figure";
  // `attributes`, like `what`, goes out as it is. A caller that puts data in it has to escape it
  // first, as append_card does with the view's label.
  out += attributes;
  out += "><img src=\"";
  append_html_escaped(out, chip_url);
  // Percent-encoding comes first and HTML escaping second. Without the former, a "#" in a file
  // name would cut the address short.
  append_html_escaped(out, percent_encode(file));
  out += "\" alt=\"";
  append_html_escaped(out, mpn);
  out += ' ';
  out += what;
  out += "\" loading=\"lazy\" decoding=\"async\"></figure>";
}

void append_check_badge(std::string& out, const CheckFacts& check) {
  switch (check.verdict) {
    case CheckVerdict::none: return;
    case CheckVerdict::ok: out += "<li class=\"b-check\">check ok</li>"; return;
    case CheckVerdict::findings: {
      out += "<li class=\"b-findings\" title=\"";
      // The tooltip stops after the listed limit, while the badge text below counts them all.
      for (std::size_t i = 0; i < check.findings.size() && i < findings_listed; ++i) {
        if (i > 0) out += "; ";
        append_html_escaped(out, bounded(check.findings[i].message));
      }
      out += "\">";
      append_number(out, check.findings.size());
      out += check.findings.size() == 1 ? " check finding</li>" : " check findings</li>";
      return;
    }
    case CheckVerdict::error:
      out += "<li class=\"b-failed\" title=\"";
      append_html_escaped(out, bounded(check.error, message_prefix_bytes));
      out += "\">check failed</li>";
      return;
  }
}

void append_badges(std::string& out, const Chip& chip) {
  out += "<ul class=\"badges\">";
  const unsigned bits = state_bits(chip);
  if (bits & 1) out += "<li class=\"b-ok\">complete</li>";
  if (chip.pending) out += "<li class=\"b-pending\">pending</li>";
  // The index is both the position in kind_titles and the kind that retry_command names, so the
  // order of chip.kinds must match chip::Kind.
  for (std::size_t k = 0; k < chip.kinds.size(); ++k) {
    const KindStatus& status = chip.kinds[k];
    switch (status.state) {
      case KindState::failed:
        out += "<li class=\"b-failed\" title=\"";
        append_html_escaped(out, bounded(status.message, message_prefix_bytes));
        out += " \u2014 retry: ";
        append_html_escaped(out, retry_command(chip, k));
        out += "\">";
        out += kind_titles[k];
        out += " failed";
        if (!cause_of(status).empty()) {
          out += ": ";
          // The badge shows the short cause; the longer message and the retry command are in its
          // tooltip.
          append_html_escaped(out, bounded(cause_of(status)));
        }
        out += "</li>";
        break;
      case KindState::no_source:
        out += "<li class=\"b-missing\">no .";
        out += chip::info(static_cast<chip::Kind>(k)).extensions[0];
        out += "</li>";
        break;
      case KindState::stale:
        out += "<li class=\"b-stale\">";
        out += kind_titles[k];
        out += " stale</li>";
        break;
      case KindState::missing:
        out += "<li class=\"b-missing\">no ";
        out += kind_titles[k];
        out += " thumbnail</li>";
        break;
      case KindState::rendered:
      case KindState::fresh:
        break;
    }
  }
  append_check_badge(out, chip.check);
  out += "</ul>";
}

// Only the value is escaped; `term` must be fixed text.
void append_fact(std::string& out, std::string_view term, std::string_view value) {
  out += "<dt>";
  out += term;
  out += "</dt><dd>";
  append_html_escaped(out, value);
  out += "</dd>";
}

// The result is used twice by PageWriter::add: directly in the page for the first chips, and as a
// string in the card data for every chip. It therefore has to stand alone as one complete article.
void append_card(std::string& out, const Chip& chip, const std::string& chip_url) {
  const std::string description = bounded(chip.description);
  const std::string keywords = bounded(chip.keywords);
  const std::string footprint = bounded(chip.footprint);
  out += "<article class=\"card\" id=\"";
  append_html_escaped(out, chip.mpn);
  out += "\" data-state=\"";
  out += chip_states(chip);
  out += "\"><h2><a href=\"#";
  // The id above holds the plain name and the link its percent-encoded form; a browser decodes the
  // fragment when it looks for the id.
  append_html_escaped(out, percent_encode(chip.mpn));
  out += "\">";
  append_html_escaped(out, chip.mpn);
  out += "</a></h2><div class=\"thumbs\">";
  // Needs a known pin count above the limit: 8 pins are not dense, 9 are, and an unknown count is
  // not.
  const bool dense = chip.pin_count && *chip.pin_count > dense_symbol_pins;
  append_thumb(out, chip_url, chip.symbol_svg, chip.mpn, "symbol",
               dense ? " class=\"zoom\" tabindex=\"0\" title=\"dense symbol: hover or focus to zoom\""
                     : "");
  append_thumb(out, chip_url, chip.footprint_svg, chip.mpn, "footprint");
  // Built as a ready-made attribute, hence the escaping here; append_thumb adds it unchanged.
  std::string view_title = " title=\"";
  view_title += view_word(0);
  view_title += ": ";
  append_html_escaped(view_title, chip.views[0].label);
  view_title += '"';
  append_thumb(out, chip_url, chip.views[0].file, chip.mpn, "3D view", view_title);
  out += "</div>";
  append_badges(out, chip);
  if (!description.empty()) {
    out += "<p class=\"desc\">";
    append_html_escaped(out, description);
    out += "</p>";
  }
  const std::string box = chip.bbox_mm ? bbox_text(*chip.bbox_mm) : std::string();
  // Keeps an empty list out of the card. The pin count is tested for being known, not for being
  // non-zero, so a symbol with 0 pins still shows "Pins 0".
  if (chip.pin_count || !footprint.empty() || !box.empty() || !keywords.empty()) {
    out += "<dl class=\"facts\">";
    if (chip.pin_count) append_fact(out, "Pins", std::to_string(*chip.pin_count));
    if (!footprint.empty()) append_fact(out, "Footprint", footprint);
    if (!box.empty()) append_fact(out, "3D box", box);
    if (!keywords.empty()) append_fact(out, "Keywords", keywords);
    out += "</dl>";
  }
  if (!chip.datasheet.empty()) {
    out += "<p class=\"links\">";
    if (is_web_link(chip.datasheet) && chip.datasheet.size() <= datasheet_prefix_bytes) {
      out += "<a href=\"";
      append_html_escaped(out, chip.datasheet);
      out += "\" rel=\"noopener noreferrer\" target=\"_blank\">Datasheet</a>";
    } else {
      // Anything but a web address stays text: a link could run script or open local files.
      out += "Datasheet: ";
      append_html_escaped(out, bounded(chip.datasheet, datasheet_prefix_bytes));
    }
    out += "</p>";
  }
  out += "</article>\n";
}

// What search matches: the MPN and a prefix of each searched property, on one line.
std::string search_key(const Chip& chip) {
  std::string key = chip.mpn;
  for (const std::string* field : {&chip.description, &chip.keywords, &chip.footprint}) {
    if (field->empty()) continue;
    key += ' ';
    key += bounded(*field);
  }
  // The index separates keys by line breaks. One left inside a key would shift every later key in
  // the shard against its name.
  for (char& c : key) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return key;
}

// library_base is joined as it stands, so a separator it needs must already be at its end.
std::string chip_url(const PageHead& head, const Chip& chip) {
  return head.library_base + percent_encode(chip.mpn) + "/";
}

}  // namespace

// The bits as words for data-state: 20 becomes "failed findings", and 0 an empty string. The words
// are the same ones the filter buttons carry as values.
std::string chip_states(const Chip& chip) {
  std::string out;
  const unsigned bits = state_bits(chip);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (!(bits & (1u << i))) continue;
    if (!out.empty()) out += ' ';
    out += filters[i];
  }
  return out;
}

// The limit applies to the text kept; the ellipsis adds three bytes to a cut one. With a limit of
// 2, "aé" (bytes 61 C3 A9) would be cut before A9, a continuation byte, so the cut moves back to
// C3 and "a…" remains.
std::string bounded(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Back to the start of a UTF-8 sequence, so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

std::string_view view_word(std::size_t orientation) {
  // The side of the part that faces up in each orientation's turn (as-is,
  // Z-down, Y-up, Y-down, X-up, X-down): +Y is the part's back, +X its right.
  static constexpr std::array<std::string_view, 6> words = {"top",   "bottom", "back",
                                                            "front", "right",  "left"};
  // A number past the last orientation gives an empty word instead of reading beyond the table.
  return orientation < words.size() ? words[orientation] : std::string_view();
}

// Leaves a word alone if it has only characters from the list and does not start with "-"; the
// rest is put in single quotes. Empty text becomes '' so that it still counts as an argument.
std::string shell_word(std::string_view text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789-_.,+/:@%=") == std::string_view::npos &&
                     text.front() != '-';
  if (plain) return std::string(text);
  std::string out = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added, and the quoting opened again: a'b becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

PageWriter::PageWriter(PageHead head) : head_(std::move(head)) {}

// Chips are known by their position, so both buffers must gain exactly one entry here per call.
// Files that became full are appended to `ready`, which is not cleared, so a caller may write them
// out between calls.
void PageWriter::add(const Chip& chip, std::vector<PageFile>& ready) {
  const std::string url = chip_url(head_, chip);
  const unsigned bits = state_bits(chip);
  // A chip raises the count of every group it belongs to, so the counts need not add up to the
  // total.
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (bits & (1u << i)) ++counts_[i];
  }
  std::string card;
  append_card(card, chip, url);
  // total_ still excludes this chip, so exactly the first inline_cards chips are kept.
  if (total_ < inline_cards) first_cards_ += card;

  // The index: name, search key and state letter. Names and keys go out as
  // one string each (names between NULs, which no file name holds; keys one
  // a line), which the page reads far faster than thousands of strings.
  if (!key_states_.empty()) {
    // The state string tells whether a chip came before in this shard, as it gains one character
    // per chip whatever the name is. Separators stand between entries, with none after the last.
    key_names_.push_back('\0');
    key_keys_.push_back('\n');
  }
  key_names_ += chip.mpn;
  key_keys_ += search_key(chip);
  // Five bits give the characters 64 to 95, all printable ASCII: complete (1) is "A", failed with
  // findings (20) is "T". One of them, 92, is a backslash, which script_json_string escapes on the
  // way out.
  key_states_.push_back(static_cast<char>(64 + bits));

  // The card data. File names are text-table entries: names share their part
  // after the MPN from chip to chip, so each such part is written once.
  auto text = [&](const std::string& s) {
    // Gives a text the next free number, or finds the one it already has. texts_ holds pointers to
    // the keys in text_index_, so those keys must stay where they are until flush_data clears
    // both.
    const auto [it, added] = text_index_.try_emplace(s, texts_.size());
    if (added) texts_.push_back(&it->first);
    return std::to_string(it->second);
  };
  auto file = [&](const std::string& name) {
    // -1 is never a table index, so it can stand for "no file".
    if (name.empty()) return std::string("-1");
    // For a chip "AB12", "AB12.svg" is stored as "+.svg" and "notes.txt" as "=notes.txt". The
    // first character tells a reader whether to put the name in front, and "+.svg" then serves
    // every chip in the shard.
    if (name.size() >= chip.mpn.size() && name.compare(0, chip.mpn.size(), chip.mpn) == 0) {
      return text("+" + name.substr(chip.mpn.size()));
    }
    return text("=" + name);
  };
  std::string& out = data_;
  // The buffer is empty at the start of a shard, so no shard begins with a comma.
  if (!out.empty()) out += ",\n";
  out += "{\"h\":";
  out += script_json_string(card);
  out += ",\"m\":";
  out += script_json_string(chip.mpn);
  out += ",\"u\":";
  out += script_json_string(url);
  out += ",\"s\":" + file(chip.symbol_svg) + ",\"f\":" + file(chip.footprint_svg) + ",\"v\":[";
  for (std::size_t i = 0; i < chip.views.size(); ++i) {
    if (i > 0) out += ',';
    // Each view is a row of three table numbers: word, label and file.
    out += '[' + text(std::string(view_word(i))) + ',' + text(chip.views[i].label) + ',' +
           file(chip.views[i].file) + ']';
  }
  out += "],\"files\":[";
  for (std::size_t i = 0; i < chip.files.size(); ++i) {
    if (i > 0) out += ',';
    out += '[' + file(chip.files[i].name) + ',' + std::to_string(chip.files[i].size_bytes) + ']';
  }
  out += "],\"c\":[";
  for (std::size_t i = 0; i < chip.commands.size(); ++i) {
    const Command& c = chip.commands[i];
    if (i > 0) out += ',';
    out += '[' + text(c.kind) + ',' + text(c.tool) + ',' + text(c.command) + ']';
  }
  out += "],\"e\":[";
  // The loop index cannot decide about the comma, because kinds that did not fail are skipped.
  bool first = true;
  for (std::size_t k = 0; k < chip.kinds.size(); ++k) {
    const KindStatus& status = chip.kinds[k];
    if (status.state != KindState::failed) continue;
    if (!first) out += ',';
    first = false;
    out += '[' + text(std::string(kind_titles[k])) + ',';
    out += script_json_string(bounded(status.message, message_prefix_bytes));
    out += ',';
    out += script_json_string(bounded(cause_of(status), message_prefix_bytes));
    out += ',';
    out += script_json_string(retry_command(chip, k));
    out += ']';
  }
  out += "],\"k\":{\"v\":";
  const CheckFacts& check = chip.check;
  std::string words;
  // Every case has to write the value for "v" and set `words`; the text around the switch relies
  // on both to form valid JSON.
  switch (check.verdict) {
    case CheckVerdict::none:
      out += "\"none\"";
      words = "nothing to check: no footprint";
      break;
    case CheckVerdict::ok:
      out += "\"ok\"";
      words = "check found nothing to fix";
      break;
    case CheckVerdict::findings:
      out += "\"findings\"";
      words = std::to_string(check.findings.size()) +
              (check.findings.size() == 1 ? " finding" : " findings");
      break;
    case CheckVerdict::error:
      out += "\"error\"";
      words = "could not check: " + bounded(check.error, message_prefix_bytes);
      break;
  }
  out += ",\"w\":" + script_json_string(words) + ",\"n\":[";
  // With 25 findings the wording above says "25 findings" and 20 rows follow.
  for (std::size_t i = 0; i < check.findings.size() && i < findings_listed; ++i) {
    if (i > 0) out += ',';
    out += '[' + text(check.findings[i].kind) + ',' +
           script_json_string(bounded(check.findings[i].message)) + ']';
  }
  out += "],\"f\":" + file(check.fit_svg) + "}}";

  ++total_;
  // The count is raised first, so a shard is written as soon as its last chip is in. The two sizes
  // are independent, and one chip may complete both files.
  if (total_ % chips_per_data_shard == 0) flush_data(ready);
  if (total_ % chips_per_key_shard == 0) flush_keys(ready);
}

// The table can be written only now, when all chips of the shard have added their texts. Its
// numbers hold within this shard alone.
void PageWriter::flush_data(std::vector<PageFile>& ready) {
  std::string text = "vellixShard(\"d\"," + std::to_string(data_shards_) + ",{\"t\":[";
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (i > 0) text += ',';
    text += script_json_string(*texts_[i]);
  }
  text += "],\"c\":[\n";
  text += data_;
  text += "]});\n";
  ready.push_back({"d" + std::to_string(data_shards_) + ".js", std::move(text)});
  ++data_shards_;
  data_.clear();
  // Both must be emptied together: numbering restarts at 0 with the next shard, and the pointers
  // in texts_ refer to keys that the next line destroys.
  texts_.clear();
  text_index_.clear();
}

void PageWriter::flush_keys(std::vector<PageFile>& ready) {
  std::string text = "vellixShard(\"k\"," + std::to_string(key_shards_) +
                     ",{\"n\":" + script_json_string(key_names_) +
                     ",\n\"k\":" + script_json_string(key_keys_) +
                     ",\n\"s\":" + script_json_string(key_states_) + "});\n";
  ready.push_back({"k" + std::to_string(key_shards_) + ".js", std::move(text)});
  ++key_shards_;
  key_names_.clear();
  key_keys_.clear();
  key_states_.clear();
}

// To be called once, after the last add. It returns only the HTML; the last data files go to
// `ready` like the earlier ones.
std::string PageWriter::finish(std::vector<PageFile>& ready) {
  // A remainder of 0 means that add has already written the last shard, or that there were no
  // chips, and then no file is made. The key shards must be flushed before the configuration below
  // states their number.
  if (total_ % chips_per_data_shard != 0) flush_data(ready);
  if (total_ % chips_per_key_shard != 0) flush_keys(ready);

  std::string out;
  out.reserve(first_cards_.size() + 64 * 1024);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"vellix-data\" content=\"";
  append_html_escaped(out, head_.data_url);
  out += "\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         // Nothing but the library's own images and the page's own data may be
         // loaded, and nothing sent anywhere.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src 'self' data:; style-src 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
         "base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"color-scheme\" content=\"dark\">\n"
         "<meta name=\"generator\" content=\"vellix\">\n"
         // An empty icon of our own: no server is asked for /favicon.ico.
         "<link rel=\"icon\" href=\"data:,\">\n<title>";
  append_html_escaped(out, head_.title);
  out += "</title>\n<style>";
  out += style_sheet();
  out += "</style>\n";
  // The inline cards' thumbnails wait for the script, which shows them
  // screen by screen; without a script they show at once.
  out += "<noscript><style>main.cards:not(.v) .thumbs img{display:block}</style></noscript>\n";
  out += "</head>\n<body>\n<header class=\"top\">\n<h1>";
  append_html_escaped(out, head_.title);
  out += "<span class=\"sub\">";
  append_number(out, total_);
  out += total_ == 1 ? " chip" : " chips";
  out += "</span></h1>\n<div class=\"tools\" role=\"search\">"
         "<label class=\"vh\" for=\"q\">Search chips</label>"
         "<input id=\"q\" type=\"search\" placeholder=\"Search MPN, description, keywords, "
         "footprint  ( / )\" autocomplete=\"off\" spellcheck=\"false\">"
         "<fieldset class=\"filters\"><legend class=\"vh\">Show</legend>"
         "<label><input type=\"radio\" name=\"state\" value=\"all\" checked>all <span "
         "class=\"n\">";
  append_number(out, total_);
  out += "</span></label>";
  for (std::size_t i = 0; i < filters.size(); ++i) {
    out += "<label><input type=\"radio\" name=\"state\" value=\"";
    // The filter words are fixed text, so they go out unescaped, both as value and as label.
    out += filters[i];
    out += "\">";
    out += filters[i];
    out += " <span class=\"n\">";
    append_number(out, counts_[i]);
    out += "</span></label>";
  }
  out += "</fieldset></div>\n<p id=\"shown\" aria-live=\"polite\">";
  append_number(out, total_);
  out += " of ";
  append_number(out, total_);
  out += " chips shown</p>\n</header>\n";
  if (total_ > inline_cards) {
    out += "<noscript><p class=\"noscript\">The first ";
    append_number(out, inline_cards);
    out += " chips are shown; search, filters and the rest of the library need JavaScript."
           "</p></noscript>\n";
  }
  out += "<main id=\"cards\" class=\"cards\">\n";
  // Already escaped by append_card; escaping again would show the markup as text.
  out += first_cards_;
  out += "</main>\n<div id=\"detail\" class=\"detail\" role=\"dialog\" "
         "aria-labelledby=\"detail-title\" hidden></div>\n<footer>Made by vellix";
  if (!head_.generated_at.empty()) {
    out += " at ";
    append_html_escaped(out, head_.generated_at);
  }
  out += ". Search with <kbd>/</kbd>, open a chip with its name, close with <kbd>Esc</kbd>."
         "</footer>\n<script type=\"application/json\" id=\"catalogue-config\">{\"title\":";
  out += script_json_string(head_.title);
  out += ",\"total\":" + std::to_string(total_);
  out += ",\"dir\":" + script_json_string(head_.data_url);
  // Chip n, counted from 0, is in data shard n / perShard: with 100 per shard, chip 250 would be
  // in d2.js.
  out += ",\"perShard\":" + std::to_string(chips_per_data_shard);
  out += ",\"keyShards\":" + std::to_string(key_shards_);
  out += "}</script>\n<script>";
  // Comes last in the body, so the cards and the configuration are already parsed when the script
  // starts.
  out += page_js;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace vellix::catalogue
