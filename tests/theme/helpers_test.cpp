/*
 * Pins down, one at a time, the text helpers that theming builds on: preamble removal, pattern
 * stripping, view box parsing, recolouring and number formatting. Each test feeds literal inputs
 * to free functions, so the cases need no set-up and no particular order. Comparisons are exact,
 * down to single bytes and the sign of zero, because small differences would show up in the themed
 * output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "theme/theme.hpp"

namespace {

using namespace vellix::theme;

// The texts are std::string so that a case can carry NUL bytes, which a C string would cut short.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(StripPreamble, CleanUpSteps) {
  // Line ends are replaced in one pass: in "b\r\r\nc" the pair becomes "\n", and the "\r" before
  // it is not looked at again although it now stands next to a line feed. The NUL case gives its
  // length, 15, since the literal would otherwise end at the first NUL.
  const TextCase cases[] = {
      {"line ends become line feeds, once per pair", "a\r\nb\r\r\nc\rd", "a\nb\r\nc\rd"},
      {"line ends go before the patterns look", "<title>x</title>\r\n<svg>", "\n<svg>"},
      {"only the first xml declaration", "<?xml v=\"1\"?>A<?xml v=\"2\"?>", "A<?xml v=\"2\"?>"},
      {"only the first doctype", "<!DOCTYPE a>B<!DOCTYPE b>", "B<!DOCTYPE b>"},
      {"every title and every desc", "<title>t</title>1<desc>d</desc>2<title></title>3<desc>e</desc>",
       "123"},
      {"a title holding markup stays", "<title>a<b>c</title>", "<title>a<b>c</title>"},
      {"an unclosed declaration stays", "<?xml version=\"1.0\" <svg>", "<?xml version=\"1.0\" <svg>"},
      {"stray non-UTF-8 bytes inside a title", "<title>caf\xE9</title>X", "X"},
      {"NUL bytes are plain text", std::string("<desc>\0</desc>\0", 15), std::string("\0", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_preamble(c.input), c.expected) << c.name;
}

TEST(StripPattern, FirstOnlyVersusEveryMatch) {
  // The pattern takes a whole run of digits per match, so the first match is "1" alone, and all
  // matches are "1", "22" and "333".
  EXPECT_EQ(strip_first("a1b22c333", "[0-9]+"), "ab22c333");
  EXPECT_EQ(strip_all("a1b22c333", "[0-9]+"), "abc");
  EXPECT_EQ(strip_all("aXbXc", "(?i)x"), "abc");
  // A pattern that does not compile leaves the text alone.
  EXPECT_EQ(strip_first("a(b", "("), "a(b");
  EXPECT_EQ(strip_all("a(b", "("), "a(b");
  // Empty matches remove nothing and still end.
  EXPECT_EQ(strip_all("abc", "x*"), "abc");
}

struct ViewBoxCase {
  const char* name;
  std::string svg;
  ViewBox expected;
};

TEST(ParseViewBox, NumbersAndDefaults) {
  // Defaults apply at two levels. If the attribute does not have the expected form, all four
  // numbers fall back; if it does but one number cannot be converted, only that one does. So "1
  // 2.3.4 5 6" keeps 1, 5 and 6 and takes -50 for y.
  const ViewBox d{-50, -50, 100, 100};
  const ViewBoxCase cases[] = {
      {"plain", R"x(<svg viewBox="0.0000 0.0000 297.0022 210.0072">)x", {0, 0, 297.0022, 210.0072}},
      {"negative and mixed white space", "viewBox=\"-1.5\t-2\n 3\r\n4\"", {-1.5, -2, 3, 4}},
      {"vertical tab and no-break space count as white space",
       "viewBox=\"1\v2\xC2\xA0" "3\xE2\x80\x83" "4\"", {1, 2, 3, 4}},
      {"commas: no match, all defaults", R"x(viewBox="0,0,10,10")x", d},
      {"no viewBox at all", "<svg width=\"1mm\">", d},
      {"two decimal points in the second number", R"x(viewBox="1 2.3.4 5 6")x", {1, -50, 5, 6}},
      {"lone points take their defaults", R"x(viewBox=". 7 . 9")x", {-50, 7, 100, 9}},
      {"out of double range takes the default",
       "viewBox=\"1 2 3 1" + std::string(400, '0') + "\"", {1, 2, 3, 100}},
      {"below the smallest denormal reads as zero, keeping its sign",
       "viewBox=\"0." + std::string(400, '0') + "1 -0." + std::string(400, '0') + "1 3 4\"",
       {0, -0.0, 3, 4}},
      {"the first readable one wins", R"x(viewBox="a" viewBox="1 2 3 4" viewBox="5 6 7 8")x",
       {1, 2, 3, 4}},
      {"five numbers do not match", R"x(viewBox="1 2 3 4 5")x", d},
  };
  for (const auto& c : cases) {
    const ViewBox box = parse_view_box(c.svg, d.x, d.y, d.w, d.h);
    EXPECT_EQ(box.x, c.expected.x) << c.name;
    EXPECT_EQ(box.y, c.expected.y) << c.name;
    EXPECT_EQ(box.w, c.expected.w) << c.name;
    EXPECT_EQ(box.h, c.expected.h) << c.name;
    // 0.0 and -0.0 compare equal, so only the sign bit shows that a tiny negative number kept its
    // sign.
    EXPECT_EQ(std::signbit(box.y), std::signbit(c.expected.y)) << c.name;
  }
}

struct RecolourCase {
  const char* name;
  std::string text, find, replacement, expected;
};

TEST(Recolour, CaseRulesAndEveryMatch) {
  // The find text is a pattern, split at its first "#": the part before must match exactly, the
  // part after in any case. With "A#B#c", both "A#b#C" and "A#b#c" match, but "a#b#c" does not. In
  // the last case the groups are "a" and "b", so "${2}${1}" gives "ba", the absent group 9 gives
  // nothing, and "$1" without braces stays as written.
  const RecolourCase cases[] = {
      {"digits in any case", "stroke:#a90000;x;stroke:#A90000", "stroke:#A90000", "stroke:#ffffff",
       "stroke:#ffffff;x;stroke:#ffffff"},
      {"text before the # is exact", "STROKE:#A90000", "stroke:#A90000", "stroke:#ffffff",
       "STROKE:#A90000"},
      {"a space after the colon is not the form", "stroke: #A90000", "stroke:#A90000",
       "stroke:#ffffff", "stroke: #A90000"},
      {"everything after the # ignores case", "fill=\"#FFFFC2\"", "fill=\"#ffffc2\"",
       "fill=\"url(#orvane-body-grad)\"", "fill=\"url(#orvane-body-grad)\""},
      {"only the first # opens the case-free part", "A#b#C A#b#c a#b#c", "A#B#c", "z", "z z a#b#c"},
      {"without a # the find text is matched as is", "Fill fill", "fill", "F", "Fill F"},
      {"a pattern that does not compile is skipped", "fill:(#1", "fill:(#1", "x", "fill:(#1"},
      {"${n} names a group of the find text", "ab-ab", "(a)(b)", "${2}${1}${9}$1", "ba$1-ba$1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recolour(c.text, c.find, c.replacement), c.expected) << c.name;
  }
}

TEST(FormatNumber, ShortestRoundTripInPlainNotation) {
  // The text must read back as the same double with as few digits as possible, and never uses an
  // exponent. So 297 * 0.7 shows its rounding error, and 5e-324, the smallest positive double,
  // needs 323 zeros after the point.
  const std::pair<double, std::string> cases[] = {
      {100, "100"},         {-50, "-50"},
      {148.5, "148.5"},     {297 * 0.7, "207.89999999999998"},
      {110.47, "110.47"},   {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"}, {0.1 + 0.2, "0.30000000000000004"},
      // Large integral doubles: the shortest digits padded with zeros, not the
      // exact binary value (99999999999999991611392, 1152921504606846976).
      {1e23, "100000000000000000000000"}, {-1152921504606846976.0, "-1152921504606847000"},
      {0.0, "0"}, {-0.0, "-0"}, {5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_number(value), text);
}

}  // namespace
