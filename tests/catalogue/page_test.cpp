/*
 * Checks how a parts catalogue is turned into a static page: escaping of library text, the state
 * groups of a chip, and the split between the page itself and its script shards. The page tests
 * share one path: make_chip gives a chip with nothing wrong, the test spoils chosen fields, and
 * build feeds the chips in order through a PageWriter and collects the page text and the shard
 * files in a Built. The assertions are then mostly substring searches and counts over that text,
 * so they pin exact markup, and a change to an attribute's order or spacing can fail them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.hpp"

namespace vellix::catalogue {
namespace {

// Overlapping matches count too, because the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each input goes through all three encoders, since a text that is harmless in one place can be
// markup or syntax in another. The dots show that context matters even within one encoder: ".."
// becomes %2E%2E in a URL, while the dot inside v1.2_x-y~z stays.
TEST(CatalogueEscaping, TextUrlsAndScriptData) {
  struct Case {
    std::string in, html, url, json;
  };
  const Case cases[] = {
      {"LM358", "LM358", "LM358", "\"LM358\""},
      {"A\"<b>&'x", "A&quot;&lt;b&gt;&amp;&#39;x", "A%22%3Cb%3E%26%27x", "\"A\\\"\\u003cb\\u003e\\u0026'x\""},
      {"a b/c%d#e?f", "a b/c%d#e?f", "a%20b%2Fc%25d%23e%3Ff", "\"a b/c%d#e?f\""},
      {"..", "..", "%2E%2E", "\"..\""},
      {"v1.2_x-y~z", "v1.2_x-y~z", "v1.2_x-y~z", "\"v1.2_x-y~z\""},
      {"</script><!--", "&lt;/script&gt;&lt;!--", "%3C%2Fscript%3E%3C%21--",
       "\"\\u003c/script\\u003e\\u003c!--\""},
      {"\xC2\xB5" "F\n\x01", "\xC2\xB5" "F\n\x01", "%C2%B5F%0A%01", "\"\xC2\xB5" "F\\n\\u0001\""},
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b", "a%00b", "\"a\\u0000b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_escape(c.in), c.html) << c.in;
    EXPECT_EQ(percent_encode(c.in), c.url) << c.in;
    EXPECT_EQ(script_json_string(c.in), c.json) << c.in;
  }
}

TEST(CatalogueEscaping, OnlyWebAddressesAreLinks) {
  // A link needs an http or https scheme in either case, a host that is not empty, and no blanks.
  // Relative and scheme-relative addresses are refused as well, so a datasheet given as a local
  // path is not linked.
  const std::pair<const char*, bool> cases[] = {
      {"https://www.ti.com/lit/ds/symlink/lm358.pdf", true},
      {"HTTP://example.com/a.pdf", true},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"https://exa mple.com", false},
      {"https:///etc/passwd", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>", false},
      {"//example.com/x.pdf", false},
      {"~", false},
      {"ds/lm358.pdf", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_web_link(url), ok) << url;
}

TEST(CatalogueText, ShellWordsAndBoundedPrefixes) {
  // Inside single quotes a shell has no escape for the quote itself, so it's becomes 'it' followed
  // by \' and then 's'. The empty word must become '' or the argument would vanish from the
  // command line.
  const std::pair<std::string, std::string> words[] = {
      {"LM358", "LM358"},       {"a b", "'a b'"},     {"it's", "'it'\\''s'"},
      {"-x", "'-x'"},           {"", "''"},           {"$(x)", "'$(x)'"},
      {"TPS6213.0_x", "TPS6213.0_x"},
  };
  for (const auto& [in, out] : words) EXPECT_EQ(shell_word(in), out) << in;
  // A text exactly as long as the limit is kept whole; the ellipsis appears only when something
  // was cut.
  EXPECT_EQ(bounded("short", 5), "short");
  EXPECT_EQ(bounded("longer", 4), "long\u2026");
  // Never a split character: "µ" is two bytes.
  EXPECT_EQ(bounded("a\xC2\xB5" "b", 2), "a\u2026");
  // Without a second argument the limit is property_prefix_bytes. The 3 extra bytes are the
  // ellipsis in UTF-8, so a result may be longer than the limit by that much.
  EXPECT_EQ(bounded(std::string(5000, 'x')).size(), property_prefix_bytes + 3);
}

// The baseline is a chip whose state is "complete", with every image present, so each test sets
// only what it wants to differ. The file names are built from c.mpn, because the parameter has
// been moved from by then.
Chip make_chip(std::string mpn) {
  Chip c;
  c.mpn = std::move(mpn);
  for (auto& k : c.kinds) k.state = KindState::rendered;
  c.symbol_svg = c.mpn + "-symbol.svg";
  c.footprint_svg = c.mpn + "-footprint.svg";
  for (auto& v : c.views) {
    v.label = "as-is (Z-up canonical)";
    v.file = c.mpn + "-3d-iso.png";
  }
  return c;
}

// The page and its shards as PageWriter hands them out.
struct Built {
  std::string shell;
  std::vector<PageFile> files;
  // Joins the page and its shards, for checks that must hold wherever a text ends up.
  std::string all() const {
    std::string out = shell;
    for (const auto& f : files) out += f.text;
    return out;
  }
  // The pointer refers into files, so it is valid only while this Built lives and files does not
  // change. An unknown name gives nullptr, which callers assert on before use.
  const PageFile* file(const std::string& name) const {
    for (const auto& f : files) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
};

// Chips are added in list order, and finish comes last because it returns the page text. Both
// calls receive out.files, so shards can be handed over during either. A head without a data_url
// gets a fixed one, which the shard test expects to find again in the page's settings.
Built build(const std::vector<Chip>& chips, PageHead head = {}) {
  if (head.data_url.empty()) head.data_url = "index.data/g1/";
  PageWriter writer(std::move(head));
  Built out;
  for (const Chip& chip : chips) writer.add(chip, out.files);
  out.shell = writer.finish(out.files);
  return out;
}

TEST(CatalogueStates, FilterGroupsOfAChip) {
  struct Case {
    bool pending;
    std::array<KindState, 3> kinds;
    std::string states;
  };
  using K = KindState;
  // "complete" needs all three kinds to be rendered or fresh and the chip not to be pending. A
  // missing kind or one without a source removes it and puts nothing in its place, hence the empty
  // results. The words come in a fixed order, not that of the kinds: stale before failed in the
  // array still reads "failed stale".
  const Case cases[] = {
      {false, {K::rendered, K::rendered, K::rendered}, "complete"},
      {false, {K::fresh, K::rendered, K::fresh}, "complete"},
      {true, {K::rendered, K::rendered, K::rendered}, "pending"},
      {true, {K::rendered, K::failed, K::rendered}, "pending failed"},
      {false, {K::stale, K::rendered, K::failed}, "failed stale"},
      {false, {K::rendered, K::rendered, K::no_source}, ""},
      {false, {K::missing, K::rendered, K::rendered}, ""},
  };
  for (const auto& c : cases) {
    Chip chip = make_chip("X");
    chip.pending = c.pending;
    for (std::size_t i = 0; i < 3; ++i) chip.kinds[i].state = c.kinds[i];
    EXPECT_EQ(chip_states(chip), c.states);
  }
  // A check verdict adds its own group; a clean check changes nothing.
  Chip checked = make_chip("X");
  checked.check.verdict = CheckVerdict::ok;
  EXPECT_EQ(chip_states(checked), "complete");
  checked.check.verdict = CheckVerdict::findings;
  EXPECT_EQ(chip_states(checked), "complete findings");
  checked.check.verdict = CheckVerdict::error;
  // A check that could not finish shares the group of one that found something, so filtering by
  // findings shows both.
  EXPECT_EQ(chip_states(checked), "complete findings");
}

// Everything that comes from the library lands escaped for its place: element
// text, attribute values, URLs and the script's JSON.
TEST(CataloguePage, HostileLibraryTextStaysText) {
  PageHead head;
  head.title = "lib <b>";
  head.library_base = "../lib%20x/";
  std::vector<Chip> chips;
  // One MPN carries the characters that matter in each place: the double quote for attributes, <
  // and & for markup, the apostrophe for the shell, and # which would start a fragment in a URL.
  const std::string mpn = "Q\"<i>&'x#1";
  Chip chip = make_chip(mpn);
  chip.description = "<img src=x onerror=alert(1)>";
  chip.keywords = "a&b";
  chip.footprint = "Pkg:\"SO\"";
  chip.datasheet = "javascript:alert(1)";
  // The third field, the short cause, is empty here, so the badge falls back to the full message:
  // "3D failed: </script>…" in escaped form. When a cause is given, the badge shows that instead.
  chip.kinds[2] = {KindState::failed, "</script><script>alert(2)</script>", ""};
  chip.files = {{mpn + ".kicad_sym", 12}};
  chip.commands = {{"3D", "orvane-step", "view <" + mpn + ">"}};
  chip.check.verdict = CheckVerdict::findings;
  chip.check.findings = {{"off_centre", "</script><b>moved</b>"}};
  chips.push_back(chip);
  Chip plain = make_chip("LM358");
  plain.datasheet = "https://www.ti.com/lm358.pdf?a=1&b=2";
  chips.push_back(plain);

  const Built built = build(chips, head);
  const std::string html = built.all();
  // In the page, one script element for the settings, one for the code, and
  // no others; the shards are plain scripts with no markup at all.
  EXPECT_EQ(count(built.shell, "<script"), 2u);
  EXPECT_EQ(count(built.shell, "</script"), 2u);
  for (const auto& f : built.files) {
    EXPECT_EQ(f.text.find_first_of("<>&"), std::string::npos) << f.name;
  }
  EXPECT_EQ(count(html, "<b>moved"), 0u);
  EXPECT_NE(html.find("title=\"&lt;/script&gt;&lt;b&gt;moved"), std::string::npos);
  EXPECT_EQ(count(html, "<img src=x"), 0u);
  EXPECT_EQ(count(html, "<i>"), 0u);
  // The closing quote is part of the pattern: it would match the address as the end of an
  // attribute value such as href, while the labelled plain text checked next is allowed.
  EXPECT_EQ(count(html, "javascript:alert(1)\""), 0u);
  EXPECT_NE(html.find("Datasheet: javascript:alert(1)"), std::string::npos);
  EXPECT_NE(html.find("<title>lib &lt;b&gt;</title>"), std::string::npos);
  // The id holds the HTML-escaped MPN but the link to it is percent-encoded; a browser decodes the
  // fragment before it looks for the id, so the two still meet.
  EXPECT_NE(html.find("id=\"Q&quot;&lt;i&gt;&amp;&#39;x#1\""), std::string::npos);
  EXPECT_NE(html.find("<a href=\"#Q%22%3Ci%3E%26%27x%231\">Q&quot;&lt;i&gt;&amp;&#39;x#1</a>"),
            std::string::npos);
  // library_base is used as given, already encoded, while the MPN folder and the file name are
  // each percent-encoded. Encoding the base again would turn its %20 into %2520.
  EXPECT_NE(html.find("src=\"../lib%20x/Q%22%3Ci%3E%26%27x%231/Q%22%3Ci%3E%26%27x%231-symbol.svg\""),
            std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(html.find("3D failed: &lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("href=\"https://www.ti.com/lm358.pdf?a=1&amp;b=2\" rel=\"noopener noreferrer\""),
            std::string::npos);
  EXPECT_NE(html.find("\"m\":\"Q\\\"\\u003ci\\u003e\\u0026'x#1\""), std::string::npos);
  // The retry command, with the MPN quoted for a shell, in the failed badge's title.
  EXPECT_NE(html.find("retry: vellix rerender &#39;Q&quot;&lt;i&gt;&amp;&#39;\\&#39;&#39;x#1&#39; --kind 3d"),
            std::string::npos);
}

TEST(CataloguePage, CardsCountsAndRepeatedTextOnce) {
  std::vector<Chip> chips;
  for (const char* mpn : {"A", "B", "C"}) chips.push_back(make_chip(mpn));
  chips[1].pending = true;
  chips[2].kinds[0] = {KindState::failed, "kicad-cli sym export svg failed: bad pin", "bad pin"};
  chips[2].symbol_svg.clear();
  chips[2].pin_count = 8;
  // The card prints extents, not coordinates: 2.45 − (−2.45) = 4.90, 1.95 − (−1.95) = 3.90 and
  // 1.75 − 0 = 1.75.
  chips[2].bbox_mm = BBox{{{-2.45, 2.45}, {-1.95, 1.95}, {0.0, 1.75}}};
  chips[0].pin_count = 9;
  chips[0].check.verdict = CheckVerdict::ok;
  chips[1].check.verdict = CheckVerdict::findings;
  chips[1].check.findings = {{"turned", "turned by 90"}, {"sunk", "sunk 1 mm"}};
  chips[1].check.fit_svg = "B-fit.svg";
  chips[1].kinds[1].state = KindState::stale;
  for (auto& chip : chips) {
    chip.commands = {{"symbol", "symbol-creator", "a long command shared by every chip"}};
  }
  const Built built = build(chips);
  const std::string& html = built.shell;
  EXPECT_EQ(count(html, "<article class=\"card\""), 3u);
  // Only A is complete: B is pending with a stale footprint, and C has a failed symbol. B is
  // counted under pending, stale and findings at once, so the group counts need not add up to the
  // number of chips.
  EXPECT_NE(html.find("value=\"complete\">complete <span class=\"n\">1</span>"), std::string::npos);
  EXPECT_NE(html.find("value=\"pending\">pending <span class=\"n\">1</span>"), std::string::npos);
  EXPECT_NE(html.find("value=\"failed\">failed <span class=\"n\">1</span>"), std::string::npos);
  EXPECT_NE(html.find("value=\"stale\">stale <span class=\"n\">1</span>"), std::string::npos);
  EXPECT_NE(html.find("value=\"findings\">findings <span class=\"n\">1</span>"), std::string::npos);
  EXPECT_NE(html.find("<figure class=\"none\">no symbol</figure>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Pins</dt><dd>8</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dd>4.90 \u00d7 3.90 \u00d7 1.75 mm</dd>"), std::string::npos);
  // The review facts: check verdicts, the failure's cause, freshness, a zoom
  // for the dense symbol only, and the 3D view's side in words.
  EXPECT_NE(html.find("<li class=\"b-check\">check ok</li>"), std::string::npos);
  EXPECT_NE(html.find("title=\"turned by 90; sunk 1 mm\">2 check findings</li>"), std::string::npos);
  EXPECT_NE(html.find(">symbol failed: bad pin</li>"), std::string::npos);
  EXPECT_NE(html.find("retry: vellix rerender C --kind sym\""), std::string::npos);
  EXPECT_NE(html.find("<li class=\"b-stale\">footprint stale</li>"), std::string::npos);
  EXPECT_EQ(count(html, "class=\"zoom\""), 1u);
  // A is the first card, so a zoom that comes before B's id belongs to A, the chip with nine pins.
  EXPECT_LT(html.find("class=\"zoom\""), html.find("id=\"B\""));
  EXPECT_NE(html.find("title=\"top: as-is (Z-up canonical)\""), std::string::npos);
  // Lazy thumbnails in the cards: the first screen does not wait for the rest.
  EXPECT_EQ(count(html, "loading=\"lazy\""), 8u);
  // The palette's canvas and accent, and the embedded style and script.
  EXPECT_NE(html.find("--canvas:#0d1117"), std::string::npos);
  EXPECT_NE(html.find("--teal:#00b8b0"), std::string::npos);
  EXPECT_NE(html.find("main.cards.v{"), std::string::npos);
  EXPECT_NE(html.find("window.vellixShard = function"), std::string::npos);

  ASSERT_EQ(built.files.size(), 2u);
  const PageFile* data = built.file("d0.js");
  ASSERT_NE(data, nullptr);
  // rfind with position 0 can match only at the start. The shard has to open with this call, since
  // it delivers its data through the vellixShard function the page defines.
  EXPECT_EQ(data->text.rfind("vellixShard(\"d\",0,{", 0), 0u);
  // All three chips carry the same command, yet the shard stores the text once.
  EXPECT_EQ(count(data->text, "a long command shared by every chip"), 1u);
  EXPECT_NE(data->text.find("\"f\":"), std::string::npos);
  EXPECT_NE(data->text.find("\"v\":\"findings\",\"w\":\"2 findings\""), std::string::npos);
  EXPECT_NE(data->text.find(",\"kicad-cli sym export svg failed: bad pin\",\"bad pin\","
                            "\"vellix rerender C --kind sym\"]]"), std::string::npos)
      << data->text;
  const PageFile* keys = built.file("k0.js");
  ASSERT_NE(keys, nullptr);
  // State letters: complete (1), pending (2) + stale (8) + findings (16), failed (4).
  EXPECT_NE(keys->text.find("\"s\":\"AZD\""), std::string::npos) << keys->text;
  // Names between NULs and search keys one a line, each shard's as one string.
  EXPECT_NE(keys->text.find("\"n\":\"A\\u0000B\\u0000C\""), std::string::npos) << keys->text;
  // Three search keys need two separators. The pattern is a backslash and an n, the JSON escape,
  // not a real line break.
  EXPECT_EQ(count(keys->text, "\\n"), 2u) << keys->text;
}

// The page holds the first screen whatever the library's size; the rest goes
// into shards of fixed size, every chip exactly once and in order.
TEST(CataloguePage, TheFirstCardsInThePageTheRestInShards) {
  // The sizes sit on the edges: an empty library, exactly one full first screen, one card beyond
  // it, and one chip more than a key shard holds.
  for (const std::size_t chips : {std::size_t{0}, inline_cards, inline_cards + 1,
                                  chips_per_key_shard + 1}) {
    std::vector<Chip> list;
    for (std::size_t i = 0; i < chips; ++i) list.push_back(make_chip("C" + std::to_string(i)));
    const Built built = build(list);
    EXPECT_EQ(count(built.shell, "<article class=\"card\""), std::min(chips, inline_cards));
    // Rounds up without floating point: at 256 per shard, 256 chips give 511 / 256 = 1 and 257
    // give 512 / 256 = 2. No chips give no shards.
    const std::size_t data_shards = (chips + chips_per_data_shard - 1) / chips_per_data_shard;
    const std::size_t key_shards = (chips + chips_per_key_shard - 1) / chips_per_key_shard;
    EXPECT_EQ(built.files.size(), data_shards + key_shards) << chips;
    EXPECT_NE(built.shell.find("\"total\":" + std::to_string(chips) + ",\"dir\":\"index.data/g1/\","
                               "\"perShard\":256,\"keyShards\":" + std::to_string(key_shards) + "}"),
              std::string::npos);
    std::size_t cards = 0;
    for (const auto& f : built.files) cards += count(f.text, "{\"h\":");
    // The total equals all chips, not just those beyond the first screen: cards already in the
    // page have their record in a shard too.
    EXPECT_EQ(cards, chips);
    if (chips > chips_per_data_shard) {
      const PageFile* second = built.file("d1.js");
      ASSERT_NE(second, nullptr);
      // Shards are cut by position, so d1.js starts at index 256 and C255 is the last chip of
      // d0.js.
      EXPECT_NE(second->text.find("\"m\":\"C256\""), std::string::npos);
      EXPECT_EQ(second->text.find("\"m\":\"C255\""), std::string::npos);
    }
  }
}

// Huge properties: the page shows a bounded prefix of each, everywhere.
TEST(CataloguePage, PropertiesAreBoundedPrefixes) {
  Chip chip = make_chip("BIG");
  chip.description = std::string(4 << 20, 'd');
  chip.keywords = std::string(4 << 20, 'k');
  chip.footprint = std::string(4 << 20, 'f');
  // The whole text is a valid web address, but only a prefix is kept. A shortened address would
  // lead somewhere else, so it must not become a link, as the last assertion checks.
  chip.datasheet = "https://example.com/" + std::string(4 << 20, 'x');
  chip.kinds[1] = {KindState::failed, std::string(4 << 20, 'e'), ""};
  std::vector<Chip> chips(4, chip);
  const Built built = build(chips);
  std::size_t size = built.shell.size();
  for (const auto& f : built.files) size += f.text.size();
  // Four chips with five properties of 4 MiB each bring 80 MiB of input. The limit covers the page
  // and all shards together, including the embedded style and script.
  EXPECT_LT(size, 256u * 1024) << size;
  EXPECT_NE(built.shell.find(std::string(property_prefix_bytes, 'd') + "\u2026"), std::string::npos);
  EXPECT_EQ(built.shell.find(std::string(property_prefix_bytes + 1, 'd')), std::string::npos);
  EXPECT_EQ(count(built.shell, "href=\"https://example.com/"), 0u);
}

}  // namespace
}  // namespace vellix::catalogue
