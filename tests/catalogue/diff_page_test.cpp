// The review page's own pieces: the base64 of its data: URIs and how a
// hostile MPN, file name or message lands on it.

#include <gtest/gtest.h>

#include "catalogue/diff_page.hpp"

namespace vellix::catalogue {
namespace {

TEST(DiffPage, Base64MatchesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

TEST(DiffPage, ChipDataIsTextNeverMarkup) {
  DiffChipView chip;
  chip.mpn = "Q\"<i>&'x#1";
  chip.change = "changed";
  chip.changed_files = {"<b>.kicad_mod"};
  chip.changed[1] = true;
  chip.before.present = chip.after.present = true;
  chip.before.failures[1] = "kicad-cli failed: <script>alert(1)</script>";
  chip.after.pictures[1] = {"image/svg+xml", "<svg onload=alert(1)/>"};
  chip.after.checked = true;
  chip.after.verdict = "1 pin <-> 1 pad";
  DiffPage page;
  page.title = "t";
  page.chips = {chip};
  const std::string html = build_diff_page(page);
  for (const char* raw : {"<i>", "<b>", "<script>", "onload=alert", "<->"}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(html.find("Q&quot;&lt;i&gt;&amp;&#39;x#1"), std::string::npos);
  EXPECT_NE(html.find("id=\"chip-Q%22%3Ci%3E%26%27x%231\""), std::string::npos);
  EXPECT_NE(html.find("href=\"#chip-Q%22%3Ci%3E%26%27x%231\""), std::string::npos);
  // The picture goes in as base64 inside an image, where no script runs.
  EXPECT_NE(html.find("src=\"data:image/svg+xml;base64," + base64("<svg onload=alert(1)/>")),
            std::string::npos);
  // Nothing may be fetched or run.
  EXPECT_NE(html.find("default-src 'none'; img-src data:"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace vellix::catalogue
