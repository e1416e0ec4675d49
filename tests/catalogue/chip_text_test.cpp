/*
 * Feeds symbol library text to symbol_facts and error-file JSON to kind_errors, and compares what
 * comes back. Two tests read library files below VELLIX_SOURCE_DIR, which the build has to define;
 * the others carry their input inline. Refused input gives an empty optional, while a text field
 * that is missing from a readable symbol comes back as an empty string.
 */
#include <string>

#include <gtest/gtest.h>

#include "catalogue/chip_text.hpp"
#include "support/temp_dir.hpp"

namespace vellix::catalogue {
namespace {

TEST(SymbolFacts, SampleLibraryWithUnits) {
  // LM358: two amplifier units and a power unit, eight pins in all.
  const auto text = testing::read_file(std::string(VELLIX_SOURCE_DIR) +
                                       "/samples/library/LM358/LM358.kicad_sym");
  const auto facts = symbol_facts(text);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->description, "Low-Power, Dual Operational Amplifiers, SOIC-8");
  EXPECT_EQ(facts->keywords, "dual opamp");
  EXPECT_EQ(facts->datasheet, "https://www.ti.com/lit/ds/symlink/lm358.pdf");
  EXPECT_EQ(facts->footprint, "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm");
  EXPECT_EQ(facts->pin_count, 8u);
}

TEST(SymbolFacts, KiCad9Library) {
  // Tab indentation, (hide yes), exclude_from_sim, embedded_fonts, generator_version.
  const auto text = testing::read_file(std::string(VELLIX_SOURCE_DIR) +
                                       "/tests/fixtures/kicad9/PD9/PD9.kicad_sym");
  const auto facts = symbol_facts(text);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->description, "Photodiode (test part, \"KiCad 9\" syntax)");
  EXPECT_EQ(facts->keywords, "photodiode light sensor");
  EXPECT_EQ(facts->datasheet, "");
  EXPECT_EQ(facts->footprint, "Fixture:PD9");
  EXPECT_EQ(facts->pin_count, 2u);
}

TEST(SymbolFacts, PropertiesOfTheFirstSymbolOnly) {
  const std::string text = R"((kicad_symbol_lib (version 20231120)
  (symbol "A" (in_bom yes)
    (property "Description" "Says \"hi\" (twice) \\ once" (at 0 0 0) (effects (font (size 1 1))))
    (property "ki_description" "older field" (at 0 0 0))
    (property "Datasheet" "~" (at 0 0 0))
    (property "ki_keywords" "k1 k2")
    (symbol "A_0_1" (pin power_in line (at 0 0 0) (length 2.54)
        (name "VCC" (effects)) (number "8" (effects))))
    (symbol "A_1_1" (pin input line (at 0 0 0) (length 2.54) (name "IN") (number "1"))
                    (pin input line (at 0 0 0) (length 2.54) (name "IN") (number "2")))
    (symbol "A_1_2" (pin input line (at 0 0 0) (length 2.54) (name "IN") (number "1"))))
  (symbol "B" (property "Description" "second") (property "Footprint" "other")
    (symbol "B_1_1" (pin input line (number "9")))))
)";
  const auto facts = symbol_facts(text);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->description, "Says \"hi\" (twice) \\ once");
  // KiCad writes "~" for a field left blank, so it has to read as no datasheet rather than as a
  // link.
  EXPECT_EQ(facts->datasheet, "");
  EXPECT_EQ(facts->keywords, "k1 k2");
  EXPECT_EQ(facts->footprint, "");
  // A's pins are numbered 8, 1, 2 and 1, which makes three distinct numbers; counting B's pin 9 as
  // well would give four.
  EXPECT_EQ(facts->pin_count, 3u);  // the De Morgan body repeats pin 1
}

TEST(SymbolFacts, OddInputs) {
  EXPECT_FALSE(symbol_facts(""));
  EXPECT_FALSE(symbol_facts("(kicad_symbol_lib (version 1))"));
  // The "(symbol" here sits inside a quote that never closes, so it must not be taken for the
  // start of a symbol.
  EXPECT_FALSE(symbol_facts("not a library at all \"(symbol"));
  // A derived symbol's pins live in its parent: no count rather than zero.
  auto derived = symbol_facts(
      "(kicad_symbol_lib (symbol \"D\" (extends \"P\") (property \"ki_description\" \"d\")))");
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->description, "d");
  EXPECT_FALSE(derived->pin_count);
  // Cut off in the middle: what was read before the cut counts.
  auto cut = symbol_facts("(kicad_symbol_lib (symbol \"C\" (property \"Footprint\" \"F\xff\") (pin (number \"1");
  ASSERT_TRUE(cut);
  // The byte FF never occurs in UTF-8, so it becomes U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(cut->footprint, "F\xEF\xBF\xBD");
  EXPECT_EQ(cut->pin_count, 1u);
  // Nesting deeper than any library is refused, not followed.
  EXPECT_FALSE(symbol_facts("(kicad_symbol_lib (symbol \"Z\" " + std::string(100000, '(')));
}

TEST(KindErrors, FileOrderAndOddFiles) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The pairs keep the order of the file, and "n" is dropped because its value is a number, not a
  // string.
  EXPECT_EQ(kind_errors("{\n  \"3d\": \"no .step in chip dir\",\n  \"fp\": \"x\",\n  \"n\": 1\n}"),
            (Pairs{{"3d", "no .step in chip dir"}, {"fp", "x"}}));
  EXPECT_EQ(kind_errors("{}"), Pairs{});
  EXPECT_FALSE(kind_errors("[\"3d\"]"));
  EXPECT_FALSE(kind_errors("{\"3d\": "));
  // The explicit length carries the bytes past the embedded NUL: 11 of JSON, the NUL, 7 of garbage
  // and the literal's own terminator make 20. Reading only up to the first NUL would see a valid
  // object.
  EXPECT_FALSE(kind_errors(std::string("{\"3d\": \"a\"}\0garbage", 20)));
  // A nest deep enough to exhaust the stack is refused before parsing.
  EXPECT_FALSE(kind_errors("{\"3d\": " + std::string(200000, '[') + std::string(200000, ']') + "}"));
}

}  // namespace
}  // namespace vellix::catalogue
