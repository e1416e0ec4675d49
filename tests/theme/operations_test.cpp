/*
 * Runs the two complete theming operations, one for symbols and one for footprints, and checks the
 * text they return. Both put their definitions and canvas rectangles right behind the opening svg
 * tag, so the helpers cut the output at known markers and compare either the glow or what follows
 * the blocks. The symbol cases expect mapped colours with text left in, the footprint cases expect
 * white backgrounds and hidden text removed with colours left alone. Without a complete opening
 * svg tag no blocks go in.
 */
#include <gtest/gtest.h>

#include <string>

#include "theme/theme.hpp"

namespace {

using vellix::theme::theme_footprint_svg;
using vellix::theme::theme_symbol_svg;

// Moves on by one character per match, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t i = text.find(what); i != std::string_view::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

// Cuts from the gradient's tag name up to its gradientUnits attribute, which leaves the id, centre
// and radius. If there is no gradient, substr throws std::out_of_range and the test fails there.
std::string glow_of(std::string_view themed) {
  const std::size_t begin = themed.find("<radialGradient");
  return std::string(themed.substr(begin, themed.find(" gradientUnits", begin) - begin));
}

TEST(ThemeSymbol, GlowAndCanvasFollowTheViewBox) {
  // The glow sits in the middle of the view box with a radius of 0.7 times the longer side. For
  // "-10 -20 4 8" that is -10 + 2 = -8, -20 + 4 = -16 and 8 * 0.7 = 5.6. The view box with commas
  // is not readable and falls back to 0 0 100 100, hence 50, 50 and 70.
  const std::pair<std::string, std::string> cases[] = {
      {R"x(<svg viewBox="0 0 100 60">)x", R"x(<radialGradient id="orvane-canvas-glow" cx="50" cy="30" r="70")x"},
      {R"x(<svg viewBox="0 0 297 210">)x",
       R"x(<radialGradient id="orvane-canvas-glow" cx="148.5" cy="105" r="207.89999999999998")x"},
      {R"x(<svg viewBox="0,0,10,10">)x", R"x(<radialGradient id="orvane-canvas-glow" cx="50" cy="50" r="70")x"},
      {R"x(<svg viewBox="-10 -20 4 8">)x", R"x(<radialGradient id="orvane-canvas-glow" cx="-8" cy="-16" r="5.6")x"},
  };
  for (const auto& [svg, glow] : cases) EXPECT_EQ(glow_of(theme_symbol_svg(svg)), glow) << svg;
  const std::string themed = theme_symbol_svg(R"x(<svg viewBox="0,0,10,10">)x");
  // All three canvas rectangles must use the same fallback box as the glow, or the background
  // would not cover what the glow is centred on.
  EXPECT_EQ(count(themed, R"x(<rect x="0" y="0" width="100" height="100" fill=")x"), 3u);
}

struct FragmentCase {
  const char* name;
  std::string input;
  std::string expected_tail;  // what follows the inserted blocks
};

// The rectangle filled with the glow is the last thing inserted, so whatever follows it comes from
// the input. The "<no blocks>" text equals no expected tail, which turns absent blocks into a
// readable mismatch.
std::string tail_after_blocks(const std::string& themed) {
  const std::string last = R"x(fill="url(#orvane-canvas-glow)"/>)x";
  const std::size_t at = themed.find(last);
  return at == std::string::npos ? "<no blocks>" : themed.substr(at + last.size());
}

TEST(ThemeSymbol, RecolouringAndRestyling) {
  // The inputs are fragments with no closing svg tag, as the operation works on text and does not
  // need well-formed XML. Two limits are easy to break: #006464 is mapped in style properties but
  // not as an attribute, and of several white fills on the first white rectangle the last one
  // changes, with "whitex" not counting as white. In the black group, both fills of that one tag
  // become none.
  const FragmentCase cases[] = {
      {"schematic outline colour in all four forms",
       R"x(<svg><g style="stroke:#840000;fill:#840000" stroke="#840000" fill="#840000"/>)x",
       R"x(<g style="stroke:#4a5568;fill:#4a5568" stroke="#4a5568" fill="#4a5568"/>)x"},
      {"body fill, any case, property and attribute", R"x(<svg><p style="fill:#FFFFC2" fill="#ffffc2"/>)x",
       R"x(<p style="fill:url(#orvane-body-grad)" fill="url(#orvane-body-grad)"/>)x"},
      {"pin number colour becomes white", R"x(<svg><p style="stroke:#a90000;fill:#A90000" stroke="#A90000" fill="#a90000"/>)x",
       R"x(<p style="stroke:#ffffff;fill:#ffffff" stroke="#ffffff" fill="#ffffff"/>)x"},
      {"#006464 only in its property forms", R"x(<svg><p style="stroke:#006464;fill:#006464" stroke="#006464"/>)x",
       R"x(<p style="stroke:#484f58;fill:#484f58" stroke="#006464"/>)x"},
      {"rgb body fill with or without spaces",
       R"x(<svg><p fill="rgb(255,255,194)"/><p fill="rgb( 255 , 255 ,194 )"/><p fill="rgb(255,255,195)"/>)x",
       R"x(<p fill="url(#orvane-body-grad)"/><p fill="url(#orvane-body-grad)"/><p fill="rgb(255,255,195)"/>)x"},
      {"only the first black group loses its fill",
       R"x(<svg><g style="fill:#000000; x:1; fill:#000000"><g  style="fill:#000000">)x",
       R"x(<g style="fill:none; x:1; fill:none"><g  style="fill:#000000">)x"},
      {"only the first white rectangle, any case, takes the canvas colour",
       R"x(<svg><rect fill="WHITE" x="1"/><rect fill="white"/>)x",
       R"x(<rect fill="#0d1117" x="1"/><rect fill="white"/>)x"},
      {"the last white fill attribute of that rectangle",
       R"x(<svg><rect fill="white" fill="White" />)x", R"x(<rect fill="white" fill="#0d1117" />)x"},
      {"a fill that only starts with white is passed over for an earlier white one",
       R"x(<svg><rect fill="white" fill="White" fill="whitex"/>)x",
       R"x(<rect fill="white" fill="#0d1117" fill="whitex"/>)x"},
      {"a fill that only starts with white does not make a rectangle white",
       R"x(<svg><rect fill="whitesmoke"/><rect fill="White"/>)x",
       R"x(<rect fill="whitesmoke"/><rect fill="#0d1117"/>)x"},
      {"invisible text and stroked text stay for the style block",
       R"x(<svg><text opacity="0">A</text><g class="stroked-text"><path/></g>)x",
       R"x(<text opacity="0">A</text><g class="stroked-text"><path/></g>)x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tail_after_blocks(theme_symbol_svg(c.input)), c.expected_tail) << c.name;
  }
}

// Trimming also takes Unicode white space, here the em space (E2 80 83) and the no-break space (C2
// A0). Byte-order marks are dropped before the trimming and not looked for again, so a mark that
// trimming brings to the front stays.
TEST(ThemeSymbol, DocumentEdges) {
  // A run of byte-order marks goes, then the white space around the document.
  EXPECT_EQ(theme_symbol_svg("\xEF\xBB\xBF\xEF\xBB\xBF \xE2\x80\x83\n<p/>\n\xC2\xA0"), "<p/>");
  // Without an opening svg tag there is nowhere to put the blocks, but the
  // colours are still mapped.
  EXPECT_EQ(theme_symbol_svg("<g style=\"stroke:#840000\"/>"), "<g style=\"stroke:#4a5568\"/>");
  // A byte-order mark after white space is not at the very start.
  EXPECT_EQ(theme_symbol_svg(" \xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
}

TEST(ThemeBothOperations, TagJoinedByPreambleRemovalIsTheRoot) {
  // The steps run on the text as it stands: once the declaration between
  // "<sv" and "g" is gone, the document opens with an svg tag and the blocks
  // go in behind it, as they would had the tag been written whole.
  const std::string joined = R"x(<sv<?xml version="1.0"?>g viewBox="0 0 10 6"><path/>)x";
  const std::string symbol = theme_symbol_svg(joined);
  // rfind with position 0 can match only at the very start, so this is a starts-with test.
  EXPECT_EQ(symbol.rfind(R"x(<svg viewBox="0 0 10 6">)x" "\n", 0), 0u) << symbol;
  // Two is the definition's id plus the one fill that refers to it; a higher count would mean the
  // blocks went in more than once.
  EXPECT_EQ(count(symbol, "orvane-canvas-glow"), 2u);
  const std::string footprint = theme_footprint_svg(joined);
  EXPECT_EQ(footprint.rfind("<svg ", 0), 0u) << footprint;
  EXPECT_EQ(count(footprint, "orvane-pcb-grid"), 2u);
}

TEST(ThemeFootprint, RemovesWhiteBackgroundsTextAndKeepsColours) {
  // The removal works on single tags, not on elements. All six rectangles in the first case count
  // as white, including "ffffff" without "#" and the short "#ff", yet the "</rect>" of the third
  // stays because only opening tags are matched. In the stroked-text case the match ends at the
  // inner "</g>", so "tail" and the outer "</g>" remain.
  const FragmentCase cases[] = {
      {"every white rectangle, however written",
       R"x(<svg><rect fill="white"/><rect fill="White" /><rect x="1" fill="#FFF"></rect><rect fill="ffffff"><rect fill="#ffffff"/><rect fill="#ff"/>)x",
       "</rect>"},
      {"near-white and seven-f fills stay", R"x(<svg><rect fill="#fffffe"/><rect fill="#fffffff"/>)x",
       R"x(<rect fill="#fffffe"/><rect fill="#fffffff"/>)x"},
      {"invisible text goes, visible text stays",
       R"x(<svg><text x="1" opacity="0">A</text><text opacity="1">B</text>)x", R"x(<text opacity="1">B</text>)x"},
      {"a stroked-text group ends at its first closing tag",
       "<svg><g class=\"stroked-text\"><g>\n<path/></g>tail</g>", "tail</g>"},
      {"an unclosed stroked-text group stays", "<svg><g class=\"stroked-text\"><path/>",
       "<g class=\"stroked-text\"><path/>"},
      {"no colour mapping", R"x(<svg><p style="stroke:#840000" fill="#FFFFC2"/>)x",
       R"x(<p style="stroke:#840000" fill="#FFFFC2"/>)x"},
  };
  for (const auto& c : cases) {
    const std::string themed = theme_footprint_svg(c.input);
    const std::string last = R"x(fill="url(#orvane-pcb-grid)"/>)x";
    const std::size_t at = themed.find(last);
    // Must stop here: adding to npos would wrap round to a small offset, and the comparison below
    // would run on an unrelated part of the text.
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_EQ(themed.substr(at + last.size()), c.expected_tail) << c.name;
  }
}

TEST(ThemeFootprint, DefaultCanvasWithoutReadableViewBox) {
  const std::string themed = theme_footprint_svg(R"x(<svg viewBox="0 0 1.2.3 5">)x");
  // Only the width, "1.2.3", is unreadable, so it alone becomes 100 while the height stays 5.
  EXPECT_EQ(count(themed, R"x(<rect x="0" y="0" width="100" height="5" fill=")x"), 2u);
  const std::string fallback = theme_footprint_svg("<svg>");
  // The footprint's fallback box is centred on the origin, unlike the symbol's, which starts at 0
  // 0.
  EXPECT_EQ(count(fallback, R"x(<rect x="-50" y="-50" width="100" height="100" fill=")x"), 2u);
}

TEST(ThemeBothOperations, HostileDocumentsComeBackUnchangedWhereNothingMatches) {
  // Small stand-ins for the shapes the benchmarks run at tens of megabytes.
  const std::string cases[] = {
      "<svg " + std::string(5000, 'a'),                         // no closing ">"
      "<g class=\"stroked-text\">" + std::string(5000, 'p'),     // unclosed group
      std::string(4096, '\0'),                                   // NUL bytes
      "<rect fill=\"white\"" + std::string(3000, 'x'),           // unclosed white rect
      "\xFF\xFE<svg\xFF viewBox=\"1 2\xFF 3 4\"",                // invalid UTF-8, no ">"
  };
  // No input holds a complete opening svg tag, so there is no place for the blocks, and each
  // pattern lacks the ending it needs to match. The comparison covers NUL and invalid bytes too,
  // since std::string compares by length.
  for (const std::string& svg : cases) {
    EXPECT_EQ(theme_footprint_svg(svg), svg);
    EXPECT_EQ(theme_symbol_svg(svg), svg);
  }
}

}  // namespace
