// The cards the last page remembers: bytes that come back whole or not at
// all, and a page that takes a remembered card only while the chip's
// directory is exactly as it was.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/chip_memo.hpp"
#include "support/catalogue_page.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

catalogue::Chip full_chip() {
  catalogue::Chip c;
  c.mpn = "TPS62130";
  c.pending = true;
  c.kinds[0] = {catalogue::KindState::failed, "render failed: boom", "boom"};
  c.kinds[2] = {catalogue::KindState::no_source, "", ""};
  c.description = "Step-down \"converter\" <3A>";
  c.keywords = "buck";
  c.datasheet = "https://example.com/ds.pdf";
  c.footprint = "Package_DFN_QFN:VQFN-16";
  c.pin_count = 17;
  c.bbox_mm = catalogue::BBox{{{-1.5, 1.5}, {-0.1, 3.0000000000000004}, {0, 1e-300}}};
  c.symbol_svg = "TPS62130-symbol.svg";
  c.views[1] = {"Z-down (R_x(π))", "TPS62130-3d-iso-zdown.png"};
  c.files = {{"TPS62130.kicad_sym", 1234}, {"TPS62130.step", 1ull << 40}};
  c.commands = {{"3D", "orvane-step", "orvane-step view x"}};
  c.check.verdict = catalogue::CheckVerdict::findings;
  c.check.findings = {{"off_centre", "model sits 1.2 mm off"}, {"pin_count", ""}};
  c.check.fit_svg = "TPS62130-fit.svg";
  return c;
}

TEST(ChipMemo, EveryFieldComesBackBitForBit) {
  const catalogue::Chip c = full_chip();
  const std::string bytes = catalogue::encode_chip(c);
  const auto back = catalogue::decode_chip(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(catalogue::encode_chip(*back), bytes);
  EXPECT_EQ(back->mpn, c.mpn);
  EXPECT_TRUE(back->pending);
  EXPECT_EQ(back->kinds[0].cause, "boom");
  EXPECT_EQ(back->kinds[2].state, catalogue::KindState::no_source);
  EXPECT_EQ(back->pin_count, 17u);
  ASSERT_TRUE(back->bbox_mm.has_value());
  EXPECT_EQ((*back->bbox_mm)[1][1], 3.0000000000000004);
  EXPECT_EQ((*back->bbox_mm)[2][1], 1e-300);
  EXPECT_EQ(back->views[1].file, "TPS62130-3d-iso-zdown.png");
  EXPECT_EQ(back->files[1].size_bytes, 1ull << 40);
  ASSERT_EQ(back->check.findings.size(), 2u);
  EXPECT_EQ(back->check.findings[0].message, "model sits 1.2 mm off");
  EXPECT_EQ(back->check.fit_svg, "TPS62130-fit.svg");
  EXPECT_FALSE(catalogue::decode_chip(catalogue::encode_chip(catalogue::Chip{}))->pin_count);
}

// Cut anywhere, or followed by anything, the bytes give no chip at all.
TEST(ChipMemo, DamagedBytesGiveNothing) {
  const std::string bytes = catalogue::encode_chip(full_chip());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(catalogue::decode_chip(std::string_view(bytes).substr(0, n))) << n;
  }
  EXPECT_FALSE(catalogue::decode_chip(bytes + "x"));
  std::string bad_state = catalogue::encode_chip(catalogue::Chip{});
  bad_state[2] = 9;  // the first kind's state, past the last there is
  EXPECT_FALSE(catalogue::decode_chip(bad_state));
}

class CardMemoPage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* mpn : {"A1", "B2", "C3"}) {
      fs::create_directories(lib_ / mpn);
      write_file(lib_ / mpn / (std::string(mpn) + ".kicad_sym"), symbol("first"));
    }
  }
  static std::string symbol(const std::string& description) {
    return "(kicad_symbol_lib (symbol \"U\" (property \"Description\" \"" + description +
           "\") (symbol \"U_1_1\" (pin (number \"1\")))))";
  }
  // The page's data shards, without the generation's name or the memo.
  std::string shards() {
    const fs::path gen = page_generation(lib_ / "index.html");
    memo_ = gen / "cards.memo";
    return read_file(gen / "d0.js") + read_file(gen / "k0.js");
  }
  void write_page() {
    const auto r = write_catalogue_settled(lib_, root_ / "cache");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  TempDir root_;
  fs::path lib_ = root_ / "lib";
  fs::path memo_;
};

// Whatever changed since the last page (a source rewritten in place with
// the same length, a file added, the memo itself damaged or missing), the
// page is the one a first run writes.
TEST_F(CardMemoPage, APageFromTheMemoIsThePageFromScratch) {
  write_page();
  const std::string first = shards();
  ASSERT_TRUE(fs::exists(memo_));
  write_page();
  EXPECT_EQ(shards(), first);

  struct Change {
    const char* what;
    void (*apply)(const fs::path& lib, const fs::path& memo);
  };
  const Change changes[] = {
      {"source rewritten in place, same length",
       [](const fs::path& lib, const fs::path&) {
         write_file(lib / "B2" / "B2.kicad_sym", symbol("other"));
       }},
      {"output added",
       [](const fs::path& lib, const fs::path&) { write_file(lib / "C3" / "C3-symbol.svg", "<svg/>"); }},
      {"pending marker added",
       [](const fs::path& lib, const fs::path&) { write_file(lib / "A1" / ".thumb-pending", ""); }},
      {"memo damaged",
       [](const fs::path& lib, const fs::path& memo) {
         std::string bytes = read_file(memo);
         bytes.resize(bytes.size() / 2);
         write_file(memo, bytes);
         write_file(lib / "A1" / "A1.kicad_sym", symbol("third"));
       }},
      {"memo removed",
       [](const fs::path& lib, const fs::path& memo) {
         fs::remove(memo);
         write_file(lib / "C3" / "C3.kicad_sym", symbol("fourth"));
       }},
  };
  for (const Change& c : changes) {
    c.apply(lib_, memo_);
    write_page();
    const std::string remembered = shards();
    // The same library with no memo to take from.
    fs::remove_all(lib_ / ".index.data");
    fs::remove(lib_ / "index.html");
    write_page();
    EXPECT_EQ(remembered, shards()) << c.what;
  }
  EXPECT_NE(shards().find("other"), std::string::npos);
  EXPECT_NE(shards().find("fourth"), std::string::npos);
}

}  // namespace
}  // namespace vellix::testing
