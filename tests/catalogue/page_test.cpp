#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.hpp"

namespace vellix::catalogue {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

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

TEST(CatalogueStates, FilterGroupsOfAChip) {
  struct Case {
    bool pending;
    std::array<KindState, 3> kinds;
    std::string states;
  };
  using K = KindState;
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
}

// Everything that comes from the library lands escaped for its place: element
// text, attribute values, URLs and the script's JSON.
TEST(CataloguePage, HostileLibraryTextStaysText) {
  Page page;
  page.title = "lib <b>";
  page.library_base = "../lib%20x/";
  const std::string mpn = "Q\"<i>&'x#1";
  Chip chip = make_chip(mpn);
  chip.description = "<img src=x onerror=alert(1)>";
  chip.keywords = "a&b";
  chip.footprint = "Pkg:\"SO\"";
  chip.datasheet = "javascript:alert(1)";
  chip.kinds[2] = {KindState::failed, "</script><script>alert(2)</script>"};
  chip.files = {{mpn + ".kicad_sym", 12}};
  chip.commands = {{"3D", "orvane-step", "view <" + mpn + ">"}};
  page.chips.push_back(chip);
  Chip plain = make_chip("LM358");
  plain.datasheet = "https://www.ti.com/lm358.pdf?a=1&b=2";
  page.chips.push_back(plain);

  const std::string html = build_page(page);
  // One script element for the data, one for the code, and no others.
  EXPECT_EQ(count(html, "<script"), 2u);
  EXPECT_EQ(count(html, "</script"), 2u);
  EXPECT_EQ(count(html, "<img src=x"), 0u);
  EXPECT_EQ(count(html, "<i>"), 0u);
  EXPECT_EQ(count(html, "javascript:alert(1)\""), 0u);
  EXPECT_NE(html.find("Datasheet: javascript:alert(1)"), std::string::npos);
  EXPECT_NE(html.find("<title>lib &lt;b&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("id=\"Q&quot;&lt;i&gt;&amp;&#39;x#1\""), std::string::npos);
  EXPECT_NE(html.find("<a href=\"#Q%22%3Ci%3E%26%27x%231\">Q&quot;&lt;i&gt;&amp;&#39;x#1</a>"),
            std::string::npos);
  EXPECT_NE(html.find("src=\"../lib%20x/Q%22%3Ci%3E%26%27x%231/Q%22%3Ci%3E%26%27x%231-symbol.svg\""),
            std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(html.find("3D failed: &lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("href=\"https://www.ti.com/lm358.pdf?a=1&amp;b=2\" rel=\"noopener noreferrer\""),
            std::string::npos);
  EXPECT_NE(html.find("\"m\":\"Q\\\"\\u003ci\\u003e\\u0026'x#1\""), std::string::npos);
}

TEST(CataloguePage, CardsCountsAndRepeatedTextOnce) {
  Page page;
  page.title = "t";
  for (const char* mpn : {"A", "B", "C"}) page.chips.push_back(make_chip(mpn));
  page.chips[1].pending = true;
  page.chips[2].kinds[0] = {KindState::failed, "boom"};
  page.chips[2].symbol_svg.clear();
  page.chips[2].pin_count = 8;
  page.chips[2].bbox_mm = BBox{{{-2.45, 2.45}, {-1.95, 1.95}, {0.0, 1.75}}};
  for (auto& chip : page.chips) {
    chip.commands = {{"symbol", "symbol-creator", "a long command shared by every chip"}};
  }
  const std::string html = build_page(page);
  EXPECT_EQ(count(html, "<article class=\"card\""), 3u);
  EXPECT_NE(html.find("value=\"complete\">complete <span class=\"n\">1</span>"), std::string::npos);
  EXPECT_NE(html.find("value=\"pending\">pending <span class=\"n\">1</span>"), std::string::npos);
  EXPECT_NE(html.find("value=\"failed\">failed <span class=\"n\">1</span>"), std::string::npos);
  EXPECT_NE(html.find("value=\"stale\">stale <span class=\"n\">0</span>"), std::string::npos);
  EXPECT_NE(html.find("<figure class=\"none\">no symbol</figure>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Pins</dt><dd>8</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dd>4.90 \u00d7 3.90 \u00d7 1.75 mm</dd>"), std::string::npos);
  EXPECT_EQ(count(html, "a long command shared by every chip"), 1u);
  // Lazy thumbnails in the cards: the first screen does not wait for the rest.
  EXPECT_EQ(count(html, "loading=\"lazy\""), 8u);
  // The palette's canvas and accent.
  EXPECT_NE(html.find("--canvas:#0d1117"), std::string::npos);
  EXPECT_NE(html.find("--teal:#00b8b0"), std::string::npos);
}

// A large library: the first cards are laid out at once, the rest wait in
// inert chunks, every card exactly once and in order.
TEST(CataloguePage, CardsBeyondTheFirstScreensWaitInChunks) {
  for (const std::size_t chips : {std::size_t{60}, std::size_t{61}, std::size_t{1061}}) {
    Page page;
    for (std::size_t i = 0; i < chips; ++i) page.chips.push_back(make_chip("C" + std::to_string(i)));
    const std::string html = build_page(page);
    EXPECT_EQ(count(html, "<article class=\"card\""), chips);
    const std::size_t chunks = chips <= 60 ? 0 : (chips - 60 + 499) / 500;
    EXPECT_EQ(count(html, "<template class=\"more\">"), chunks) << chips;
    EXPECT_EQ(count(html, "</template>"), chunks) << chips;
    const std::size_t first_chunk = html.find("<template");
    if (chunks > 0) {
      EXPECT_LT(html.find("id=\"C59\""), first_chunk);
      EXPECT_GT(html.find("id=\"C60\""), first_chunk);
      EXPECT_LT(html.rfind("</template>"), html.find("</main>"));
    }
  }
}

}  // namespace
}  // namespace vellix::catalogue
