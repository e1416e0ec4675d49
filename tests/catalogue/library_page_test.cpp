// Reading a library into the page, writing it in place atomically, and the
// `catalogue` and `scan --catalogue` commands.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "library/catalogue_read.hpp"
#include "library/chip_state.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;
using catalogue::KindState;

// One symbol with two pins and no Datasheet. The tests below compare against this description,
// footprint and pin count, so a change here has to be carried into them.
const std::string kSymbol =
    "(kicad_symbol_lib (symbol \"U\" (property \"Description\" \"Dual op-amp\")"
    " (property \"Footprint\" \"Package_SO:SOIC-8\") (symbol \"U_1_1\" (pin (number \"1\"))"
    " (pin (number \"2\")))))";

TEST(CatalogueRead, KindStatesFromSourcesOutputsAndTheErrorFile) {
  TempDir lib;
  const fs::path dir = lib / "U1";
  fs::create_directories(dir);
  write_file(dir / "U1.kicad_sym", kSymbol);
  write_file(dir / "U1.kicad_mod", "(footprint)");
  write_file(dir / "U1-symbol.svg", "<svg/>");
  write_file(dir / "U1-3d-iso.png", "png");
  // Only the large picture of this view is written, to show that it stands in when the plain one
  // is absent.
  write_file(dir / "U1-3d-iso-xup-lg.png", "large");
  write_file(dir / "U1-features.json",
             R"({"bbox_mm": {"x": [-1, 1], "y": [-2, 2], "z": [0, 0.5]}})");
  write_file(dir / ".thumb-errors.json", "{\n  \"3d\": \"no .step in chip dir\",\n  \"fp\": \"boom\"\n}");
  write_file(dir / ".thumb-pending", "");

  // The same value serves all three reads below, so what differs between their results comes from
  // the files on disk.
  chip::ChipDir chip{"U1", dir, dir / "U1.kicad_sym", dir / "U1.kicad_mod", std::nullopt, true, nullptr};
  // Without a state file nothing is known to match its source: stale, as `status` says.
  auto c = library::read_catalogue_chip(chip, std::chrono::system_clock::time_point{});
  EXPECT_EQ(c.kinds[0].state, KindState::stale);
  // The error file already names fp, but with no state record that does not make it a failure:
  // there is a source and no SVG, so the kind is missing.
  EXPECT_EQ(c.kinds[1].state, KindState::missing);

  // Recorded as a render leaves it: the symbol made, the footprint failed.
  library::StateRecorder recorder(chip);
  recorder.before(chip::Kind::sym);
  // An empty optional records success; a string, as for the footprint below, records a failure and
  // comes back as the kind's message.
  recorder.after(chip::Kind::sym, std::nullopt);
  recorder.before(chip::Kind::fp);
  recorder.after(chip::Kind::fp, std::string("boom"));
  recorder.no_source(chip::Kind::three_d);
  // The reader is handed only `chip`, not the recorder, so the record has to be saved before the
  // next read can see it.
  ASSERT_TRUE(recorder.save());
  // A mark newer than the record would ask for a new render: keep it older.
  fs::last_write_time(dir / ".thumb-pending", fs::file_time_type::clock::now() - std::chrono::hours(1));
  c = library::read_catalogue_chip(chip, std::chrono::system_clock::time_point{});
  EXPECT_TRUE(c.pending);
  EXPECT_EQ(c.kinds[0].state, KindState::fresh);
  EXPECT_EQ(c.kinds[1].state, KindState::failed);
  EXPECT_EQ(c.kinds[1].message, "boom");
  EXPECT_EQ(c.kinds[2].state, KindState::no_source);
  // The check, as `check` would say it: the symbol's two pins have no pads.
  EXPECT_EQ(c.check.verdict, catalogue::CheckVerdict::findings);
  ASSERT_FALSE(c.check.findings.empty());
  EXPECT_EQ(c.check.findings[0].kind, "pin_without_pad");

  // The symbol's source changes after its render: stale.
  write_file(dir / "U1.kicad_sym", kSymbol + " ");
  c = library::read_catalogue_chip(chip, std::chrono::system_clock::time_point{});
  // The added space changes the source's bytes but none of its facts, so the kind goes stale while
  // the description, footprint and pin count below stay as they were.
  EXPECT_EQ(c.kinds[0].state, KindState::stale);
  EXPECT_EQ(c.description, "Dual op-amp");
  EXPECT_EQ(c.footprint, "Package_SO:SOIC-8");
  EXPECT_EQ(c.pin_count, 2u);
  EXPECT_EQ(c.symbol_svg, "U1-symbol.svg");
  EXPECT_EQ(c.footprint_svg, "");
  EXPECT_EQ(c.views[0].file, "U1-3d-iso.png");
  EXPECT_EQ(c.views[4].file, "U1-3d-iso-xup-lg.png");  // only the large one is there
  EXPECT_EQ(c.views[1].file, "");
  EXPECT_EQ(c.views[1].label, "Z-down (R_x(\u03c0))");
  ASSERT_TRUE(c.bbox_mm);
  // The first index is the axis and the second the bound, so this is the upper end of "y": [-2,
  // 2].
  EXPECT_EQ((*c.bbox_mm)[1][1], 2.0);
  std::vector<std::string> names;
  for (const auto& f : c.files) names.push_back(f.name);
  // Sources come first, then outputs. The dot files in the directory, such as the pending marker
  // and the error file, are not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"U1.kicad_sym", "U1.kicad_mod", "U1-symbol.svg",
                                             "U1-3d-iso.png", "U1-3d-iso-xup-lg.png",
                                             "U1-features.json"}));
  // "(footprint)" is 9 letters and 2 brackets, 11 bytes.
  EXPECT_EQ(c.files[1].size_bytes, 11u);
}

TEST(CatalogueRead, OversizedAndUnreadableFilesAreLeftOut) {
  TempDir lib;
  const fs::path dir = lib / "U2";
  fs::create_directories(dir);
  std::string big = kSymbol;
  // Padding with spaces after the closing bracket leaves the symbol well formed, so its size alone
  // accounts for the empty description and the absent pin count below.
  big.resize(library::symbol_read_limit + 1, ' ');
  write_file(dir / "U2.kicad_sym", big);
  write_file(dir / "U2-symbol.svg", "<svg/>");
  write_file(dir / ".thumb-errors.json", "not json");
  chip::ChipDir chip{"U2", dir, dir / "U2.kicad_sym", std::nullopt, std::nullopt, false, nullptr};
  const auto c = library::read_catalogue_chip(chip, std::chrono::system_clock::time_point{});
  EXPECT_EQ(c.description, "");
  EXPECT_FALSE(c.pin_count);
  // The error file that is not JSON does not spoil the read: the states still follow from the
  // source and the SVG.
  EXPECT_EQ(c.kinds[0].state, KindState::stale);
  EXPECT_EQ(c.kinds[1].state, KindState::no_source);
}

TEST(CatalogueRead, LibraryUrlFromThePageDirectory) {
  struct Case {
    std::string root, page_dir, url;
  };
  // Each URL leads from the page's directory to the library and ends in a slash, or is empty when
  // the two are the same. From /a/out/deep it climbs two levels to /a, then enters "my lib#2" with
  // the space as %20 and the # as %23, since a bare # would start a fragment.
  const Case cases[] = {
      {"/a/lib", "/a/lib", ""},
      {"/a/lib/", "/a/lib/.", ""},
      {"/a/lib", "/a", "lib/"},
      {"/a/my lib#2", "/a/out/deep", "../../my%20lib%232/"},
      {"/a/lib", "/b", "../a/lib/"},
  };
  for (const auto& c : cases) EXPECT_EQ(library::library_url(c.root, c.page_dir), c.url) << c.root;
}

class CatalogueCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(lib_ / "NE555");
    write_file(lib_ / "NE555" / "NE555.kicad_sym", kSymbol);
    write_file(lib_ / "NE555" / "NE555-symbol.svg", "<svg/>");
    // A hidden directory is not a chip, which is why the messages below say "1 chip".
    fs::create_directories(lib_ / ".hidden");
  }
  // Runs the program with the temporary directory as its working directory, so a relative --out
  // lands there. NO_COLOR keeps the output plain, as the tests compare it character for character.
  ProgramResult vellix(const std::vector<std::string>& args) {
    RunOptions o;
    o.env["TESSLING_LIBRARY"] = lib_.string();
    o.env["NO_COLOR"] = "1";
    o.cwd = root_.path().string();
    return run_vellix(args, o);
  }
  // Has to stay declared before lib_, whose initializer uses it; members are initialized in order
  // of declaration.
  TempDir root_;
  fs::path lib_ = root_ / "lib";
};

TEST_F(CatalogueCommand, WritesThePageAtTheRootOrWhereAsked) {
  auto r = vellix({"catalogue"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "OK: catalogue \u2192 " + (lib_ / "index.html").string() + " (1 chip)\n");
  EXPECT_EQ(r.err, "");
  const std::string page = read_file(lib_ / "index.html");
  EXPECT_NE(page.find("src=\"NE555/NE555-symbol.svg\""), std::string::npos);
  EXPECT_NE(page.find("<dd>Package_SO:SOIC-8</dd>"), std::string::npos);

  fs::create_directories(root_ / "site");
  r = vellix({"catalogue", "--out", "site/all.html"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The message repeats the path as it was given, while the links in the page are worked out from
  // the page's own directory.
  EXPECT_EQ(r.out, "OK: catalogue \u2192 site/all.html (1 chip)\n");
  EXPECT_NE(read_file(root_ / "site" / "all.html").find("src=\"../lib/NE555/NE555-symbol.svg\""),
            std::string::npos);
}

TEST_F(CatalogueCommand, ALinkAtThePageIsReplacedNotWrittenThrough) {
  write_file(root_ / "mine.txt", "keep me");
  // Opening the page's name for writing would follow this link and overwrite mine.txt; replacing
  // the name leaves the target alone.
  fs::create_symlink(root_ / "mine.txt", lib_ / "index.html");
  const auto r = vellix({"catalogue"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(lib_ / "index.html"));
  EXPECT_NE(read_file(lib_ / "index.html").find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_EQ(read_file(root_ / "mine.txt"), "keep me");
  // No temporary name is left beside the page.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(lib_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The iterator reports dot files too, so a hidden leftover would show up here. The data
  // directory is expected, as it holds the page's shards.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", ".index.data", "NE555", "index.html"}));
}

TEST_F(CatalogueCommand, FailuresAreErrorsWithStatusOne) {
  // The parent directory is not created. The data directory takes its name from the page,
  // page.html giving .page.data, and it is the first thing that cannot be made.
  auto r = vellix({"catalogue", "--out", "nowhere/page.html"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The error carries its cause.
  EXPECT_EQ(r.err,
            "ERROR: catalogue failed: writing nowhere/page.html: nowhere/.page.data: No such file or "
            "directory\n");

  fs::remove_all(lib_);
  r = vellix({"catalogue"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "WARN: library root " + lib_.string() +
                       " does not exist (from TESSLING_LIBRARY)\nERROR: catalogue failed: listing " +
                       lib_.string() + ": No such file or directory\n");
  // A missing library root is reported, not created.
  EXPECT_FALSE(fs::exists(lib_ / "index.html"));
}

TEST_F(CatalogueCommand, ScanWritesThePageOnlyWhenAsked) {
  auto r = vellix({"scan"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "OK: no chips with .thumb-pending markers \u2014 nothing to do\n");
  EXPECT_FALSE(fs::exists(lib_ / "index.html"));

  r = vellix({"scan", "--catalogue"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "OK: no chips with .thumb-pending markers \u2014 nothing to do\n"
                   "OK: catalogue \u2192 " + (lib_ / "index.html").string() + " (1 chip)\n");
  EXPECT_TRUE(fs::exists(lib_ / "index.html"));

  // A page that cannot be written makes the scan fail after its own lines.
  fs::remove(lib_ / "index.html");
  // A file cannot be renamed over a directory, so this write fails whatever the user's
  // permissions, even when the tests run as root.
  fs::create_directories(lib_ / "index.html");
  r = vellix({"scan", "--catalogue"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: catalogue failed: writing " + (lib_ / "index.html").string() +
                       ": Is a directory\n");
}

// The generation the page names, from its head.
std::string named_generation(const std::string& page) {
  // The marker ends just before the generation's name, which runs to the next slash:
  // ".index.data/g1-1/" gives "g1-1". A page without the marker gives an empty name, which the
  // caller asserts against.
  const std::string marker = "<meta name=\"vellix-data\" content=\".index.data/";
  const auto at = page.find(marker);
  if (at == std::string::npos) return {};
  return page.substr(at + marker.size(), page.find('/', at + marker.size()) - at - marker.size());
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

// Each run writes a fresh generation of shards, then the page that names it;
// the generation before stays for a reader of the old page, older ones go.
TEST_F(CatalogueCommand, ShardsGoToAFreshGenerationTheOldOnesAreRemoved) {
  const fs::path data = lib_ / ".index.data";
  fs::create_directories(data / "g0000000000000001-1");  // left by a writer that failed
  fs::create_directories(data / "keep-me");               // not ours
  std::vector<std::string> named;
  // Three runs are the fewest that show the rule: after the third, the second generation is the
  // one kept for old readers and the first has to be gone.
  for (int run = 0; run < 3; ++run) {
    const auto r = vellix({"catalogue"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    named.push_back(named_generation(read_file(lib_ / "index.html")));
    ASSERT_FALSE(named.back().empty());
    EXPECT_TRUE(fs::exists(data / named.back() / "d0.js"));
    EXPECT_TRUE(fs::exists(data / named.back() / "k0.js"));
    EXPECT_NE(read_file(data / named.back() / "d0.js").find("\"m\":\"NE555\""), std::string::npos);
  }
  EXPECT_NE(named[1], named[2]);
  // The list is compared in sorted order, so this also needs a later generation's name to sort
  // after an earlier one's. The leftover generation is gone although no page ever named it.
  EXPECT_EQ(entries(data), (std::vector<std::string>{named[1], named[2], "keep-me"}));

  // A data directory that is a link is never written through.
  fs::remove_all(data);
  fs::create_directories(root_ / "elsewhere");
  // The real directory has to be removed first, because a link cannot be created over an existing
  // name.
  fs::create_directory_symlink(root_ / "elsewhere", data);
  const auto r = vellix({"catalogue"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: catalogue failed: writing " + (lib_ / "index.html").string() + ": " +
                       (lib_ / ".index.data").string() + ": not a directory of the catalogue's own\n");
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

// Four chips with 4 MiB descriptions: the page grows with the chips, not
// with one file's contents.
TEST_F(CatalogueCommand, HugePropertiesKeepThePageSmall) {
  for (int i = 0; i < 4; ++i) {
    const std::string mpn = "BIG" + std::to_string(i);
    fs::create_directories(lib_ / mpn);
    // 4u << 20 is 4,194,304 bytes, so the four sources hold 16 MiB in all. The symbol is still
    // read at this size, as the shortened description below shows.
    write_file(lib_ / mpn / (mpn + ".kicad_sym"),
               "(kicad_symbol_lib (symbol \"B\" (property \"Description\" \"" +
                   std::string(4u << 20, 'd') + "\")))");
  }
  const auto r = vellix({"catalogue"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Counts the page and its shards together, so text moved from the page into a shard would still
  // break the bound.
  std::uintmax_t total = fs::file_size(lib_ / "index.html");
  for (const auto& e : fs::recursive_directory_iterator(lib_ / ".index.data")) {
    if (e.is_regular_file()) total += e.file_size();
  }
  EXPECT_LT(total, 512u * 1024) << total;
  // The ellipsis must come straight after the run of d's. A run longer than 300 would match as
  // well; the size bound above is what rules out the full text.
  EXPECT_NE(read_file(lib_ / "index.html").find(std::string(300, 'd') + "\u2026</p>"),
            std::string::npos);
}

TEST_F(CatalogueCommand, HelpNamesTheNewOptions) {
  EXPECT_NE(vellix({"scan", "--help"}).out.find("--catalogue"), std::string::npos);
  const auto help = vellix({"catalogue", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--out FILE"), std::string::npos) << help.out;
  // The line break and the two spaces tie the match to the command's own row, so a mention of the
  // --catalogue option would not satisfy it.
  EXPECT_NE(vellix({"--help"}).out.find("\n  catalogue "), std::string::npos);
}

}  // namespace
}  // namespace vellix::testing
