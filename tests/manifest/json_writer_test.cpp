/*
 * Pins the exact text the JSON writer produces, from single numbers and strings up to whole
 * documents. Numbers are compared with fixed text and also read back; strings are appended to an
 * empty buffer; documents are built as nlohmann values and compared whole. Member order comes from
 * the value type passed in: ordered_json keeps insertion order, while plain json sorts by key.
 */
#include "manifest/json_writer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vellix::manifest {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

// Plain decimal notation holds from 1e-5 up to values below 1e16, and whole numbers get ".0". Just
// outside that range 9.99e-6 and 1e16 take an exponent, written without a plus sign. JSON has no
// NaN or infinity, so those become null.
TEST(FormatNumber, ShortestRoundTripForm) {
  const NumberCase cases[] = {
      {12.0, "12.0"},
      {0.00123, "0.00123"},
      {1e-5, "0.00001"},
      {9.99e-6, "9.99e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {4.5, "4.5"},
      {-2.5, "-2.5"},
      {297 * 0.7, "207.89999999999998"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345678.0, "1.2345678901234568e17"},
      {-1.5e-7, "-1.5e-7"},
      {1e21, "1e21"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // Comparing text tells -0.0 from 0.0, which compare equal as doubles.
    EXPECT_EQ(format_number(c.value), c.text) << "value " << c.text;
  }
}

TEST(FormatNumber, TextReadsBackToTheSameValue) {
  for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-5, 6.02214076e23, -98.43, 1.27}) {
    const std::string text = format_number(v);
    // Equality is exact, with no tolerance: one digit too few in the text would already fail.
    EXPECT_EQ(std::stod(text), v) << text;
  }
}

TEST(AppendJsonString, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    const char* out;
  };
  // Explicit lengths keep embedded control bytes, such as the NUL in the five-byte "nul" case.
  // Splitting "\xfe" from "b" stops the hex escape from taking b as a digit. A cut-off sequence
  // like E2 82 gives one U+FFFD, but ED A0 80, an encoded surrogate, gives three.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x0b", 3), R"("\u0001\u001f\u000b")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"— π ×", "\"— π ×\""},
      // Bytes that are not UTF-8 (from a source file) become U+FFFD, one per
      // maximal invalid run, so the document stays valid UTF-8.
      {"a\xff\xfe" "b", "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\""},
      {"\xe2\x82" "\"", "\"\xEF\xBF\xBD\\\"\""},
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(PrettyJson, TwoSpaceLayoutWithoutTrailingNewline) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["z"] = "first";
  doc["empty"] = nlohmann::ordered_json::object();
  doc["none"] = nlohmann::ordered_json::array();
  doc["box"] = nlohmann::ordered_json::array({nlohmann::ordered_json::array({0.0, 10.0}),
                                              nlohmann::ordered_json::array({-2.5, 1e16})});
  doc["n"] = nullptr;
  doc["flag"] = false;
  // Integers print bare, unlike the doubles in "box", where 10.0 keeps its fraction.
  doc["count"] = 320u;
  doc["neg"] = -3;
  const char* expected =
      "{\n"
      "  \"z\": \"first\",\n"
      "  \"empty\": {},\n"
      "  \"none\": [],\n"
      "  \"box\": [\n"
      "    [\n"
      "      0.0,\n"
      "      10.0\n"
      "    ],\n"
      "    [\n"
      "      -2.5,\n"
      "      1e16\n"
      "    ]\n"
      "  ],\n"
      "  \"n\": null,\n"
      "  \"flag\": false,\n"
      "  \"count\": 320,\n"
      "  \"neg\": -3\n"
      "}";
  EXPECT_EQ(pretty_json(doc), expected);
}

TEST(PrettyJson, EmptyTopLevelContainers) {
  EXPECT_EQ(pretty_json(nlohmann::json::object()), "{}");
  EXPECT_EQ(pretty_json(nlohmann::ordered_json::array()), "[]");
}

TEST(CompactJson, SortsMembersByByteOrderAtEveryDepth) {
  nlohmann::json doc = nlohmann::json::object();
  doc["sym"] = true;
  // Each inner pair starts with a string, so nlohmann builds an object here, not an array. Byte
  // order puts "B" (0x42) before "a" (0x61).
  doc["_hints"] = {{"b", 1}, {"B", 2}, {"a", nlohmann::json::array({1.0, "x"})}};
  doc["3d"] = nullptr;
  doc["errors"] = nlohmann::json::array();
  EXPECT_EQ(compact_json(doc),
            R"({"3d":null,"_hints":{"B":2,"a":[1.0,"x"],"b":1},"errors":[],"sym":true})");
}

}  // namespace
}  // namespace vellix::manifest
