#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "catalogue/catalogue.hpp"
#include "theme/palette.hpp"

namespace vellix::catalogue {
namespace {

using theme::palette;

// Indexed by chip::Kind.
constexpr std::array<std::string_view, chip::kind_count> kind_titles = {"symbol", "footprint",
                                                                        "3D"};

// The page's own style. Colours come from the thumbnails' palette so cards
// and pictures sit on the same canvas.
std::string style_sheet() {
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
  css += "color-scheme:dark}";
  css += R"CSS(
*{box-sizing:border-box}
html{background:var(--canvas);color:var(--text);font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;-webkit-text-size-adjust:100%}
body{margin:0;min-height:100vh}
a{color:var(--teal2)}
a:focus-visible,input:focus-visible,button:focus-visible,.filters label:focus-within{outline:2px solid var(--teal2);outline-offset:2px}
.vh{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
header.top{position:sticky;top:0;z-index:2;background:var(--canvas);border-bottom:1px solid var(--line);padding:.75rem 1rem}
h1{margin:0 0 .5rem;font-size:1.25rem;font-weight:600;overflow-wrap:anywhere}
h1 .sub{color:var(--muted);font-weight:400;font-size:.9rem;margin-left:.5rem}
.tools{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:center}
#q{flex:1 1 16rem;min-width:0;font:inherit;color:var(--text);background:var(--card);border:1px solid var(--line);border-radius:6px;padding:.45rem .6rem}
.filters{display:flex;flex-wrap:wrap;gap:.35rem;border:0;margin:0;padding:0}
.filters label{display:inline-flex;align-items:center;gap:.3rem;border:1px solid var(--line);border-radius:999px;padding:.2rem .7rem;cursor:pointer;background:var(--card2);user-select:none}
.filters input{position:absolute;opacity:0;width:1px;height:1px}
.filters label:has(input:checked){border-color:var(--teal);color:var(--teal2)}
.filters .n{color:var(--muted);font-size:.85em}
#shown{margin:.4rem 0 0;color:var(--muted);font-size:.85rem}
main.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:1rem;padding:1rem}
.card{background:linear-gradient(var(--card),var(--card2));border:1px solid var(--line);border-radius:10px;padding:.75rem;min-width:0;content-visibility:auto;contain-intrinsic-size:auto 380px}
.card[hidden]{display:none}
.card h2{margin:0 0 .5rem;font-size:1.05rem;overflow-wrap:anywhere}
.card h2 a{text-decoration:none}
.card h2 a:hover{text-decoration:underline}
.thumbs{display:grid;grid-template-columns:repeat(3,1fr);gap:.4rem}
.thumbs figure,.big figure,.views figure{margin:0;background:var(--canvas);border:1px solid var(--line);border-radius:6px;display:flex;align-items:center;justify-content:center;overflow:hidden}
.thumbs figure{aspect-ratio:1}
.thumbs img{width:100%;height:100%;object-fit:contain}
figure.none{color:var(--muted);font-size:.75rem;text-align:center;padding:.25rem}
.badges{list-style:none;margin:.6rem 0 0;padding:0;display:flex;flex-wrap:wrap;gap:.3rem}
.badges li{font-size:.75rem;border-radius:4px;padding:.05rem .4rem;border:1px solid currentColor;max-width:100%;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.b-ok{color:var(--teal2)}.b-pending{color:var(--amber)}.b-failed{color:var(--red)}.b-missing{color:var(--muted)}.b-stale{color:var(--violet)}
.desc{margin:.5rem 0 0;font-size:.9rem}
.facts{margin:.5rem 0 0;display:grid;grid-template-columns:auto 1fr;gap:.1rem .6rem;font-size:.82rem}
.facts dt{color:var(--muted)}
.facts dd{margin:0;overflow-wrap:anywhere}
.links{margin:.5rem 0 0;font-size:.85rem}
footer{color:var(--muted);font-size:.8rem;padding:0 1rem 1.5rem}
.detail{position:fixed;inset:0;z-index:5;overflow:auto;background:var(--canvas);padding:1rem}
.detail[hidden]{display:none}
.detail .bar{display:flex;gap:1rem;align-items:baseline;flex-wrap:wrap}
.detail h2{margin:.25rem 0;font-size:1.4rem;overflow-wrap:anywhere}
.detail h3{font-size:1rem;color:var(--muted);margin:1.25rem 0 .5rem;font-weight:600}
.big{display:grid;grid-template-columns:repeat(auto-fit,minmax(280px,1fr));gap:1rem}
.big figure{min-height:260px;padding:.5rem;flex-direction:column}
[tabindex="-1"]:focus{outline:none}
.big img{width:100%;max-height:60vh;object-fit:contain}
.views{display:grid;grid-template-columns:repeat(auto-fill,minmax(180px,1fr));gap:.75rem}
.views figure{flex-direction:column;padding:.4rem}
.views img{width:100%;aspect-ratio:4/3;object-fit:contain}
figcaption{color:var(--muted);font-size:.78rem;margin-top:.25rem;text-align:center}
.files{border-collapse:collapse;font-size:.85rem}
.files td{padding:.15rem .8rem .15rem 0;border-bottom:1px solid var(--line)}
.files td:last-child{text-align:right;color:var(--muted);font-variant-numeric:tabular-nums}
.cmds dt{color:var(--teal2);margin-top:.5rem}
.cmds dd{margin:.15rem 0 0}
.cmds code{display:block;white-space:pre-wrap;overflow-wrap:anywhere;background:var(--card);border:1px solid var(--line);border-radius:6px;padding:.4rem .5rem;font-size:.8rem}
.errs li{color:var(--red);overflow-wrap:anywhere}
@media (max-width:520px){main.cards{grid-template-columns:1fr;padding:.6rem}header.top{padding:.6rem}.detail{padding:.6rem}}
)CSS";
  return css;
}

// Search, filters and the detail view. The chip data reaches the page only
// as JSON text and is put into the document with textContent and attribute
// setters, never parsed as markup.
constexpr std::string_view script = R"JS(
(function () {
  'use strict';
  // Cards past the first screens wait in inert <template> chunks and join the
  // page as the reader scrolls towards them; search and filters see them all.
  var main = document.getElementById('cards');
  var chunks = Array.prototype.slice.call(document.querySelectorAll('template.more'));
  var cards = Array.prototype.slice.call(main.querySelectorAll('#cards > article'));
  chunks.forEach(function (t) {
    cards = cards.concat(Array.prototype.slice.call(t.content.children));
  });
  var sentinel = document.getElementById('more');
  var search = document.getElementById('q');
  var shown = document.getElementById('shown');
  var detail = document.getElementById('detail');
  var radios = Array.prototype.slice.call(document.querySelectorAll('input[name=state]'));
  var keys = null, data = null, index = null, opener = null, queued = false;

  function wanted() {
    for (var i = 0; i < radios.length; i++) if (radios[i].checked) return radios[i].value;
    return 'all';
  }
  function apply() {
    queued = false;
    if (!keys) keys = cards.map(function (c) { return (c.getAttribute('data-q') || '').toLowerCase(); });
    var words = search.value.toLowerCase().split(/\s+/).filter(Boolean);
    var want = wanted(), n = 0;
    for (var i = 0; i < cards.length; i++) {
      var c = cards[i];
      var ok = want === 'all' || (' ' + c.getAttribute('data-state') + ' ').indexOf(' ' + want + ' ') >= 0;
      for (var w = 0; ok && w < words.length; w++) ok = keys[i].indexOf(words[w]) >= 0;
      if (c.hidden === ok) c.hidden = !ok;
      if (ok) n++;
    }
    shown.textContent = n + ' of ' + cards.length + ' chips shown';
  }
  function schedule() {
    if (!queued) { queued = true; requestAnimationFrame(function () { apply(); more(); }); }
  }
  function more() {
    if (!chunks.length || sentinel.getBoundingClientRect().top > innerHeight + 1500) return;
    var t = chunks.shift();
    main.appendChild(t.content);
    t.remove();
    requestAnimationFrame(more);
  }
  if (chunks.length && 'IntersectionObserver' in window) {
    new IntersectionObserver(function (e) { if (e[0].isIntersecting) more(); },
                             { rootMargin: '1500px' }).observe(sentinel);
  }
  search.addEventListener('input', schedule);
  radios.forEach(function (r) { r.addEventListener('change', schedule); });

  function node(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function picture(src, alt, caption) {
    var f = node('figure');
    if (src) {
      var i = node('img');
      i.src = src;
      i.alt = alt;
      f.appendChild(i);
    } else {
      f.className = 'none';
      f.textContent = 'no ' + alt;
    }
    if (caption) f.appendChild(node('figcaption', '', caption));
    return f;
  }
  function bytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KiB';
    return (n / 1048576).toFixed(1) + ' MiB';
  }
  function load() {
    if (data) return;
    data = JSON.parse(document.getElementById('chip-data').textContent);
    index = new Map();
    data.chips.forEach(function (c, i) { index.set(c.m, i); });
  }
  function close() {
    if (detail.hidden) return;
    detail.hidden = true;
    detail.textContent = '';
    document.title = data.title;
    if (opener) { opener.focus({ preventScroll: false }); opener = null; }
  }
  function open(i) {
    var chip = data.chips[i], card = cards[i], t = data.text;
    // File names are text-table entries: "+" and the rest after the MPN, or
    // "=" and a whole name; -1 for a file that is not there.
    var name = function (i) {
      if (i < 0) return '';
      var n = t[i];
      return n.charAt(0) === '+' ? chip.m + n.slice(1) : n.slice(1);
    };
    var url = function (i) { return i < 0 ? '' : chip.u + encodeURIComponent(name(i)); };
    detail.textContent = '';
    var bar = node('div', 'bar');
    var back = node('a', 'back', '\u2190 All chips');
    back.href = '#';
    bar.appendChild(back);
    detail.appendChild(bar);
    var h = node('h2', '', chip.m);
    h.id = 'detail-title';
    h.tabIndex = -1;
    detail.appendChild(h);
    ['.badges', '.desc', '.facts', '.links'].forEach(function (sel) {
      var part = card.querySelector(sel);
      if (part) detail.appendChild(part.cloneNode(true));
    });
    if (chip.e.length) {
      detail.appendChild(node('h3', '', 'Last render failures'));
      var ul = node('ul', 'errs');
      chip.e.forEach(function (e) { ul.appendChild(node('li', '', t[e[0]] + ': ' + e[1])); });
      detail.appendChild(ul);
    }
    detail.appendChild(node('h3', '', 'Symbol and footprint'));
    var big = node('div', 'big');
    big.appendChild(picture(url(chip.s), 'symbol', 'symbol'));
    big.appendChild(picture(url(chip.f), 'footprint', 'footprint'));
    detail.appendChild(big);
    detail.appendChild(node('h3', '', '3D views'));
    var views = node('div', 'views');
    chip.v.forEach(function (v) { views.appendChild(picture(url(v[1]), '3D view ' + t[v[0]], t[v[0]])); });
    detail.appendChild(views);
    detail.appendChild(node('h3', '', 'Files'));
    var table = node('table', 'files'), body = node('tbody');
    chip.files.forEach(function (f) {
      var tr = node('tr'), a = node('a', '', name(f[0])), td = node('td');
      a.href = url(f[0]);
      td.appendChild(a);
      tr.appendChild(td);
      tr.appendChild(node('td', '', bytes(f[1])));
      body.appendChild(tr);
    });
    table.appendChild(body);
    detail.appendChild(table);
    if (chip.c.length) {
      detail.appendChild(node('h3', '', 'Full-fidelity views'));
      var dl = node('dl', 'cmds');
      chip.c.forEach(function (c) {
        dl.appendChild(node('dt', '', t[c[0]] + ' \u2014 ' + t[c[1]]));
        var dd = node('dd');
        dd.appendChild(node('code', '', t[c[2]]));
        dl.appendChild(dd);
      });
      detail.appendChild(dl);
    }
    if (detail.hidden) opener = card.querySelector('h2 a');
    detail.hidden = false;
    detail.scrollTop = 0;
    document.title = chip.m + ' \u2014 ' + data.title;
    h.focus();
  }
  function route() {
    var hash = location.hash.slice(1), name = null;
    if (hash) {
      try { name = decodeURIComponent(hash); } catch (e) { name = null; }
    }
    if (name === null) { if (data) close(); return; }
    load();
    var i = index.get(name);
    if (i === undefined) close(); else open(i);
  }
  window.addEventListener('hashchange', route);
  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' && !detail.hidden) {
      ev.preventDefault();
      location.hash = '';
    } else if (ev.key === '/' && detail.hidden && document.activeElement !== search) {
      ev.preventDefault();
      search.focus();
    }
  });
  if (search.value) apply();
  route();
  document.documentElement.setAttribute('data-ready', '');
  if (window.performance && performance.mark) performance.mark('vellix-ready');
})();
)JS";

// Cards written straight into the page, then cards per inert chunk.
constexpr std::size_t first_cards = 60;
constexpr std::size_t chunk_cards = 500;

void append_number(std::string& out, std::uint64_t n) { out += std::to_string(n); }

// "4.90 × 3.90 × 1.75 mm"; nothing for a box with a non-finite edge.
std::string bbox_text(const BBox& box) {
  std::string out;
  for (std::size_t axis = 0; axis < 3; ++axis) {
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

// `src` and `alt` of an image in a card, or the placeholder when the file is absent.
void append_thumb(std::string& out, const std::string& chip_url, const std::string& file,
                  std::string_view mpn, std::string_view what) {
  if (file.empty()) {
    out += "<figure class=\"none\">no ";
    out += what;
    out += "</figure>";
    return;
  }
  out += "<figure><img src=\"";
  append_html_escaped(out, chip_url);
  append_html_escaped(out, percent_encode(file));
  out += "\" alt=\"";
  append_html_escaped(out, mpn);
  out += ' ';
  out += what;
  out += "\" loading=\"lazy\" decoding=\"async\"></figure>";
}

void append_badges(std::string& out, const Chip& chip) {
  out += "<ul class=\"badges\">";
  const std::string states = chip_states(chip);
  if (states.find("complete") != std::string::npos) out += "<li class=\"b-ok\">complete</li>";
  if (chip.pending) out += "<li class=\"b-pending\">pending</li>";
  for (std::size_t k = 0; k < chip.kinds.size(); ++k) {
    const KindStatus& status = chip.kinds[k];
    switch (status.state) {
      case KindState::failed:
        out += "<li class=\"b-failed\" title=\"";
        append_html_escaped(out, status.message);
        out += "\">";
        out += kind_titles[k];
        out += " failed";
        if (!status.message.empty()) {
          out += ": ";
          append_html_escaped(out, status.message);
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
  out += "</ul>";
}

void append_fact(std::string& out, std::string_view term, std::string_view value) {
  out += "<dt>";
  out += term;
  out += "</dt><dd>";
  append_html_escaped(out, value);
  out += "</dd>";
}

void append_card(std::string& out, const Chip& chip, const std::string& chip_url) {
  out += "<article class=\"card\" id=\"";
  append_html_escaped(out, chip.mpn);
  out += "\" data-state=\"";
  out += chip_states(chip);
  out += "\" data-q=\"";
  append_html_escaped(out, chip.mpn);
  for (const std::string* field : {&chip.description, &chip.keywords, &chip.footprint}) {
    if (field->empty()) continue;
    out += ' ';
    append_html_escaped(out, *field);
  }
  out += "\"><h2><a href=\"#";
  append_html_escaped(out, percent_encode(chip.mpn));
  out += "\">";
  append_html_escaped(out, chip.mpn);
  out += "</a></h2><div class=\"thumbs\">";
  append_thumb(out, chip_url, chip.symbol_svg, chip.mpn, "symbol");
  append_thumb(out, chip_url, chip.footprint_svg, chip.mpn, "footprint");
  append_thumb(out, chip_url, chip.views[0].file, chip.mpn, "3D view");
  out += "</div>";
  append_badges(out, chip);
  if (!chip.description.empty()) {
    out += "<p class=\"desc\">";
    append_html_escaped(out, chip.description);
    out += "</p>";
  }
  const std::string box = chip.bbox_mm ? bbox_text(*chip.bbox_mm) : std::string();
  if (chip.pin_count || !chip.footprint.empty() || !box.empty() || !chip.keywords.empty()) {
    out += "<dl class=\"facts\">";
    if (chip.pin_count) append_fact(out, "Pins", std::to_string(*chip.pin_count));
    if (!chip.footprint.empty()) append_fact(out, "Footprint", chip.footprint);
    if (!box.empty()) append_fact(out, "3D box", box);
    if (!chip.keywords.empty()) append_fact(out, "Keywords", chip.keywords);
    out += "</dl>";
  }
  if (!chip.datasheet.empty()) {
    out += "<p class=\"links\">";
    if (is_web_link(chip.datasheet)) {
      out += "<a href=\"";
      append_html_escaped(out, chip.datasheet);
      out += "\" rel=\"noopener noreferrer\" target=\"_blank\">Datasheet</a>";
    } else {
      // Anything but a web address stays text: a link could run script or open local files.
      out += "Datasheet: ";
      append_html_escaped(out, chip.datasheet);
    }
    out += "</p>";
  }
  out += "</article>\n";
}

// Strings that repeat from chip to chip (labels, tools, commands) are
// written once into the data's text table and named by their index.
class TextTable {
 public:
  std::size_t at(const std::string& text) {
    const auto [it, added] = index_.try_emplace(text, texts_.size());
    if (added) texts_.push_back(&it->first);
    return it->second;
  }
  const std::vector<const std::string*>& texts() const { return texts_; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<const std::string*> texts_;
};

// A file name as an index into the text table: names share their part after
// the MPN from chip to chip, so each such part is written once.
std::string file_ref(TextTable& table, const std::string& mpn, const std::string& file) {
  if (file.empty()) return "-1";
  if (file.size() >= mpn.size() && file.compare(0, mpn.size(), mpn) == 0) {
    return std::to_string(table.at("+" + file.substr(mpn.size())));
  }
  return std::to_string(table.at("=" + file));
}

void append_chip_data(std::string& out, const Chip& chip, const std::string& chip_url,
                      TextTable& table) {
  out += "{\"m\":";
  out += script_json_string(chip.mpn);
  out += ",\"u\":";
  out += script_json_string(chip_url);
  out += ",\"s\":";
  out += file_ref(table, chip.mpn, chip.symbol_svg);
  out += ",\"f\":";
  out += file_ref(table, chip.mpn, chip.footprint_svg);
  out += ",\"v\":[";
  for (std::size_t i = 0; i < chip.views.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    append_number(out, table.at(chip.views[i].label));
    out += ',';
    out += file_ref(table, chip.mpn, chip.views[i].file);
    out += ']';
  }
  out += "],\"files\":[";
  for (std::size_t i = 0; i < chip.files.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    out += file_ref(table, chip.mpn, chip.files[i].name);
    out += ',';
    append_number(out, chip.files[i].size_bytes);
    out += ']';
  }
  out += "],\"c\":[";
  for (std::size_t i = 0; i < chip.commands.size(); ++i) {
    const Command& c = chip.commands[i];
    if (i > 0) out += ',';
    out += '[';
    append_number(out, table.at(c.kind));
    out += ',';
    append_number(out, table.at(c.tool));
    out += ',';
    append_number(out, table.at(c.command));
    out += ']';
  }
  out += "],\"e\":[";
  bool first = true;
  for (std::size_t k = 0; k < chip.kinds.size(); ++k) {
    if (chip.kinds[k].state != KindState::failed) continue;
    if (!first) out += ',';
    first = false;
    out += '[';
    append_number(out, table.at(std::string(kind_titles[k])));
    out += ',';
    out += script_json_string(chip.kinds[k].message);
    out += ']';
  }
  out += "]}";
}

}  // namespace

std::string chip_states(const Chip& chip) {
  std::string out;
  auto add = [&](std::string_view word) {
    if (!out.empty()) out += ' ';
    out += word;
  };
  bool complete = !chip.pending;
  for (const KindStatus& k : chip.kinds) {
    if (k.state != KindState::rendered && k.state != KindState::fresh) complete = false;
  }
  if (complete) add("complete");
  if (chip.pending) add("pending");
  if (has_state(chip, KindState::failed)) add("failed");
  if (has_state(chip, KindState::stale)) add("stale");
  return out;
}

std::string build_page(const Page& page) {
  std::string out;
  // Measured on generated libraries: a card and its data take well under 4 KiB.
  out.reserve(16 * 1024 + page.chips.size() * 4096);

  std::size_t counts[4] = {0, 0, 0, 0};
  static constexpr std::string_view filters[4] = {"complete", "pending", "failed", "stale"};
  for (const Chip& chip : page.chips) {
    const std::string states = " " + chip_states(chip) + " ";
    for (std::size_t i = 0; i < 4; ++i) {
      if (states.find(" " + std::string(filters[i]) + " ") != std::string::npos) ++counts[i];
    }
  }

  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         // Nothing but the library's own images may be loaded, and nothing sent anywhere.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src 'self' data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
         "base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"color-scheme\" content=\"dark\">\n"
         "<meta name=\"generator\" content=\"vellix\">\n"
         // An empty icon of our own: no server is asked for /favicon.ico.
         "<link rel=\"icon\" href=\"data:,\">\n<title>";
  append_html_escaped(out, page.title);
  out += "</title>\n<style>";
  out += style_sheet();
  out += "</style>\n</head>\n<body>\n<header class=\"top\">\n<h1>";
  append_html_escaped(out, page.title);
  out += "<span class=\"sub\">";
  append_number(out, page.chips.size());
  out += page.chips.size() == 1 ? " chip" : " chips";
  out += "</span></h1>\n<div class=\"tools\" role=\"search\">"
         "<label class=\"vh\" for=\"q\">Search chips</label>"
         "<input id=\"q\" type=\"search\" placeholder=\"Search MPN, description, keywords, "
         "footprint  ( / )\" autocomplete=\"off\" spellcheck=\"false\">"
         "<fieldset class=\"filters\"><legend class=\"vh\">Show</legend>"
         "<label><input type=\"radio\" name=\"state\" value=\"all\" checked>all <span "
         "class=\"n\">";
  append_number(out, page.chips.size());
  out += "</span></label>";
  for (std::size_t i = 0; i < 4; ++i) {
    out += "<label><input type=\"radio\" name=\"state\" value=\"";
    out += filters[i];
    out += "\">";
    out += filters[i];
    out += " <span class=\"n\">";
    append_number(out, counts[i]);
    out += "</span></label>";
  }
  out += "</fieldset></div>\n<p id=\"shown\" aria-live=\"polite\">";
  append_number(out, page.chips.size());
  out += " of ";
  append_number(out, page.chips.size());
  out += " chips shown</p>\n</header>\n<main id=\"cards\" class=\"cards\">\n";

  std::vector<std::string> chip_urls;
  chip_urls.reserve(page.chips.size());
  for (const Chip& chip : page.chips) {
    std::string url = page.library_base;
    url += percent_encode(chip.mpn);
    url += '/';
    chip_urls.push_back(std::move(url));
  }
  for (std::size_t i = 0; i < page.chips.size(); ++i) {
    // Laid out cards cost the browser far more than parsed text: beyond the
    // first screens they go into inert chunks that the script adds on demand.
    if (i >= first_cards && (i - first_cards) % chunk_cards == 0) {
      if (i > first_cards) out += "</template>\n";
      out += "<template class=\"more\">\n";
    }
    append_card(out, page.chips[i], chip_urls[i]);
  }
  if (page.chips.size() > first_cards) out += "</template>\n";
  out += "</main>\n<div id=\"more\"></div>\n<div id=\"detail\" class=\"detail\" role=\"dialog\" "
         "aria-labelledby=\"detail-title\" hidden></div>\n<footer>Made by vellix";
  if (!page.generated_at.empty()) {
    out += " at ";
    append_html_escaped(out, page.generated_at);
  }
  out += ". Search with <kbd>/</kbd>, open a chip with its name, close with <kbd>Esc</kbd>."
         "</footer>\n<script type=\"application/json\" id=\"chip-data\">{\"title\":";
  out += script_json_string(page.title);
  out += ",\"chips\":[\n";
  TextTable table;
  for (std::size_t i = 0; i < page.chips.size(); ++i) {
    if (i > 0) out += ",\n";
    append_chip_data(out, page.chips[i], chip_urls[i], table);
  }
  out += "],\n\"text\":[";
  for (std::size_t i = 0; i < table.texts().size(); ++i) {
    if (i > 0) out += ',';
    out += script_json_string(*table.texts()[i]);
  }
  out += "]}</script>\n<script>";
  out += script;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace vellix::catalogue
