// `vellix check` over sources made to break its output: bytes that are not
// UTF-8, terminal control sequences, absurd coordinates, and a chip
// directory that is a link out of the library.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tools/utf8.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// One intact chip is enough here; each test makes its own variant from it.
const fs::path kLM358 = fs::path(VELLIX_SOURCE_DIR) / "tests" / "fixtures" / "check" / "LM358";

// Like the fixture for ordinary chips, but chip() takes the root as an argument, so that a chip
// can also be placed outside the library.
class HostileCheck : public ::testing::Test {
 protected:
  // LM358 as `name` under `root`, each `first` of its footprint replaced by `second`.
  void chip(const fs::path& root, const std::string& name,
            const std::vector<std::pair<std::string, std::string>>& edits = {}) {
    fs::create_directories(root / name);
    for (const std::string suffix : {".kicad_sym", ".kicad_mod", ".step", "-features.json"}) {
      // The files are renamed to match the directory, since a chip's files are looked up by its
      // name.
      fs::copy_file(kLM358 / ("LM358" + suffix), root / name / (name + suffix));
    }
    const fs::path mod = root / name / (name + ".kicad_mod");
    std::string text = read_file(mod);
    // Edits run in order on the same text, and each changes the first match only.
    for (const auto& [from, to] : edits) {
      const auto at = text.find(from);
      // Returns from chip() alone, before the footprint is written back. The calling test goes on
      // with an unedited copy, already marked as failed.
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    write_file(mod, text);
  }
  fs::path lib() const { return dir_ / "lib"; }
  ProgramResult vellix(const std::vector<std::string>& args) const {
    RunOptions o;
    o.env["TESSLING_LIBRARY"] = lib().string();
    o.env["PATH"] = "/usr/bin:/bin";
    o.env["TMPDIR"] = dir_.path().string();
    return run_vellix(args, o);
  }
  TempDir dir_;
};

TEST_F(HostileCheck, PadNumbersThatAreNotUtf8StillGiveValidJson) {
  // The literal is split before the 5 because a hex escape takes in every hex digit that follows
  // it.
  chip(lib(), "BADUTF", {{"(pad \"5\" smd", "(pad \"\xff\xfe" "5\" smd"}});
  const auto r = vellix({"check", "--json"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  // Must be fatal and come before parsing, since the JSON parser throws on invalid UTF-8.
  ASSERT_TRUE(tools::is_valid_utf8(r.out));
  const auto doc = nlohmann::json::parse(r.out);
  const auto& findings = doc["chips"][0]["findings"];
  // The renamed pad no longer matches pin 5, so the pin finding is at index 0 and the pad finding
  // at index 1.
  ASSERT_EQ(findings.size(), 2u) << r.out;
  // One U+FFFD for each invalid byte.
  EXPECT_EQ(findings[1]["numbers"][0], "\xEF\xBF\xBD\xEF\xBF\xBD" "5");
}

TEST_F(HostileCheck, ControlSequencesInPadNumbersAreShownEscaped) {
  // Sets the window title, returns to the line start, erases the line and prints a pass line of
  // its own. The last part is U+009B, the one-character form of ESC [, written in UTF-8; its
  // literal is split because the 2 after it is a hex digit.
  const std::string forged = "5\x1b]0;owned\x07\r\x1b[2KOK: all fine\n\xc2\x9b" "2J";
  chip(lib(), "CTRL", {{"(pad \"5\" smd", "(pad \"" + forged + "\" smd"}});
  const auto r = vellix({"check", "CTRL"});
  EXPECT_EQ(r.exit_code, 3);
  // A raw newline cannot be looked for here because report lines end with one. The comparison of
  // whole lines below covers it.
  for (const char raw : {'\x1b', '\x07', '\r'}) {
    EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
  }
  // These two bytes are valid UTF-8, so a check for encoding alone would let them through.
  EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos) << r.err;
  // Escapes are written byte by byte: the carriage return becomes \x0d, the newline \x0a, and
  // U+009B gives both \xc2 and \x9b. Exactly two lines show that the newline in the pad number did
  // not start a third.
  EXPECT_EQ(lines_of(r.err),
            (std::vector<std::string>{
                "WARN: CTRL: 1 pin without a pad: 5",
                "WARN: CTRL: 1 pad without a pin: "
                "5\\x1b]0;owned\\x07\\x0d\\x1b[2KOK: all fine\\x0a\\xc2\\x9b2J"}));
}

// The span is 1e308 - (-1e308) = 2e308, above the largest double of about 1.8e308, so a plain
// subtraction gives infinity.
TEST_F(HostileCheck, CoordinatesPastKicadsRangeGiveAFindingAndAFinitePicture) {
  // Each end is a double, the distance between them is not.
  chip(lib(), "FAR", {{"(at -2.475 -1.905)", "(at -1e308 -1.905)"},
                      {"(at 2.475 -1.905)", "(at 1e308 -1.905)"}});
  const auto r = vellix({"check", "--json", "FAR"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  bool found = false;
  // Other findings may stand beside it, so the kind is searched for, not expected at a fixed
  // index.
  for (const auto& f : doc["chips"][0]["findings"]) found = found || f["kind"] == "out_of_range";
  EXPECT_TRUE(found) << r.out;
  const std::string svg = read_file(lib() / "FAR" / "FAR-fit.svg");
  // "e+" also catches coordinates that are finite but far too large to draw.
  for (const char* bad : {"nan", "inf", "e+"}) {
    EXPECT_EQ(svg.find(bad), std::string::npos) << bad << " in " << svg;
  }
}

TEST_F(HostileCheck, AChipDirectoryThatLeavesTheLibraryIsRefused) {
  chip(dir_ / "elsewhere", "OUT");
  // chip() created only the directory outside, so the library needs creating before the link can
  // be put in it.
  fs::create_directories(lib());
  // The name is right and the chip behind it is complete; only the place it resolves to is wrong.
  fs::create_directory_symlink(dir_ / "elsewhere" / "OUT", lib() / "OUT");
  const auto r = vellix({"check", "OUT"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("OUT"), std::string::npos) << r.err;
  // The refusal has to come before any output, or the picture would be written through the link.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "OUT" / "OUT-fit.svg"));
}

}  // namespace
}  // namespace vellix::testing
