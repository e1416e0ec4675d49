// `vellix check` through the built binary, over a handful of real parts (two
// SOIC-8 footprints in KiCad 7 and 8 spelling and a QFN with an exposed pad)
// and copies of them broken the ways downloaded parts break.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// VELLIX_SOURCE_DIR has to be a string literal set by the build. Tests change copies of these
// fixtures, so the originals stay intact for the next run.
const fs::path kFixtures = fs::path(VELLIX_SOURCE_DIR) / "tests" / "fixtures" / "check";
// These chips' STEP files are stubs: their models are placed by the features box.
const std::string kNoProbe = "model geometry not read (vellix-model-probe not found), placed by its box";

// Changes the first match only. A missing `from` is recorded as a failure but does not stop the
// test: the function returns a value, so ASSERT cannot be used here, and the text comes back
// unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture lacks: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The symbol text without the (pin ...) block that holds `(number "N"`.
std::string without_pin(std::string text, const std::string& number) {
  // The closing quote is part of the search, so "1" does not match the start of "17".
  const auto mark = text.find("(number \"" + number + "\"");
  EXPECT_NE(mark, std::string::npos);
  // Searches backwards for the nearest block opening before the number. The space after `pin`
  // keeps longer words such as `(pin_names` from matching.
  const auto start = text.rfind("(pin ", mark);
  int depth = 0;
  std::size_t end = start;
  // Counts parentheses from the block's own '(' (depth 1) until depth returns to 0, which leaves
  // `end` on the matching ')'. Nested name and number blocks are skipped over this way.
  for (; end < text.size(); ++end) {
    if (text[end] == '(') ++depth;
    if (text[end] == ')' && --depth == 0) break;
  }
  // The +1 takes the closing parenthesis as well, so the rest of the symbol stays balanced.
  text.erase(start, end + 1 - start);
  return text;
}

// Gives each test its own temporary directory, with the library in `lib` and the cache, scratch
// files and stand-alone targets beside it, where they cannot be listed as chips. Tests fill the
// library with add(), damage it with edit() or broken_footprint(), then run the program through
// vellix().
class CheckCommand : public ::testing::Test {
 protected:
  fs::path lib() const { return dir_ / "lib"; }

  // A fixture chip copied into the library, under its own name or `as`.
  void add(const std::string& mpn, const std::string& as = "") {
    // Directory and file stems must carry the same name, so the copy is renamed throughout. The
    // text inside the files still speaks of the original part.
    const std::string name = as.empty() ? mpn : as;
    fs::create_directories(lib() / name);
    for (const std::string suffix : {".kicad_sym", ".kicad_mod", ".step", "-features.json"}) {
      // copy_file throws if the target exists, so one name can be added only once per test.
      fs::copy_file(kFixtures / mpn / (mpn + suffix), lib() / name / (name + suffix));
    }
  }
  void edit(const std::string& mpn, const std::string& suffix,
            const std::function<std::string(std::string)>& change) {
    // The file must already be in the library, so add() comes before edit().
    const fs::path p = lib() / mpn / (mpn + suffix);
    write_file(p, change(read_file(p)));
  }
  // LM358 copied as `name` with its footprint text changed once.
  void broken_footprint(const std::string& name, const std::string& from, const std::string& to) {
    // The copy keeps its symbol, model and features, so whatever the check reports comes from the
    // one footprint change.
    add("LM358", name);
    edit(name, ".kicad_mod", [&](std::string t) { return replaced(std::move(t), from, to); });
  }

  ProgramResult vellix(const std::vector<std::string>& args) const {
    RunOptions o;
    o.env["TESSLING_LIBRARY"] = lib().string();
    o.env["PATH"] = "/usr/bin:/bin";  // no tarnmesh: the features files are the measure
    // Nothing creates this path, so the probe is not found and the result lines end with kNoProbe
    // on any machine.
    o.env["VELLIX_MODEL_PROBE"] = (dir_ / "no-probe").string();
    o.env["XDG_CACHE_HOME"] = (dir_ / "cache").string();
    // Scratch files land directly in dir_, where a test can look for leftovers.
    o.env["TMPDIR"] = dir_.path().string();
    return run_vellix(args, o);
  }

  TempDir dir_;
};

TEST_F(CheckCommand, AgreeingChipsPassInNameOrderWithOneLineEach) {
  // Added out of name order, so the sorted output below cannot come from the order of creation.
  for (const char* mpn : {"TPS62130", "LM358", "ATtiny85-20SU"}) add(mpn);
  const auto r = vellix({"check"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "OK: ATtiny85-20SU: 8 pins ↔ 8 pads; model box centred on the courtyard; " + kNoProbe,
                "OK: LM358: 8 pins ↔ 8 pads; model box centred on the courtyard; " + kNoProbe,
                "OK: TPS62130: 17 pins ↔ 17 pads; model box centred on the courtyard; " + kNoProbe}));
  // Passing chips get a fit picture too, not just those with findings.
  for (const char* mpn : {"TPS62130", "LM358", "ATtiny85-20SU"}) {
    const std::string svg = read_file(lib() / mpn / (std::string(mpn) + "-fit.svg"));
    EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos) << mpn;
  }
}

TEST_F(CheckCommand, EveryBrokenCopyIsCaughtByItsOwnFinding) {
  // The intact part is the control: it must stay on stdout while the broken copies go to stderr.
  add("LM358");
  broken_footprint("OFF2", "(offset (xyz 0 0 0))", "(offset (xyz 2 0 0))");
  // A quarter turn about z swaps the sides of the 6.00 × 4.90 mm box to 4.90 × 6.00, which no
  // longer follows the wider-than-tall courtyard.
  broken_footprint("ROT90", "(rotate (xyz 0 0 0))", "(rotate (xyz 0 0 90))");
  // The inch-to-millimetre factor: 6.00 × 25.4 = 152.40 and 4.90 × 25.4 = 124.46. The size ratio
  // agrees with the square root of the area ratio, √((152.40 × 124.46) / (7.40 × 5.40)) ≈ 21.79.
  broken_footprint("X25", "(scale (xyz 1 1 1))", "(scale (xyz 25.4 25.4 25.4))");
  // One renamed pad gives two findings: pin 5 has lost its pad, and pad 9 has no pin.
  broken_footprint("PADNUM", "(pad \"5\" smd", "(pad \"9\" smd");
  // The box is 1.75 mm high, so lowering it by 2 mm puts its top at 1.75 - 2 = -0.25 mm.
  broken_footprint("SUNK", "(offset (xyz 0 0 0))", "(offset (xyz 0 0 -2))");
  add("LM358", "PINDEL");
  // The reverse of PADNUM: the footprint is untouched and the symbol loses a pin, so only the pad
  // side is reported.
  edit("PINDEL", ".kicad_sym", [](std::string t) { return without_pin(std::move(t), "4"); });
  add("TPS62130", "QFN-OFF2");
  edit("QFN-OFF2", ".kicad_mod", [](std::string t) {
    return replaced(std::move(t), "(offset (xyz 0 0 0))", "(offset (xyz 0 2 0))");
  });

  const auto r = vellix({"check"});
  // Exit code 3 means that chips were read and findings were made; 1 is kept for chips that could
  // not be checked.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(lines_of(r.out),
            std::vector<std::string>{"OK: LM358: 8 pins ↔ 8 pads; model box centred on the courtyard; " + kNoProbe});
  // Chips come in name order, not in the order they were added. Within PADNUM the pin finding
  // comes before the pad finding.
  EXPECT_EQ(lines_of(r.err),
            (std::vector<std::string>{
                "WARN: OFF2: model off centre by 2.00 mm (limit 0.50 mm): model centre (2.00, "
                "0.00), courtyard centre (0.00, 0.00)",
                "WARN: PADNUM: 1 pin without a pad: 5",
                "WARN: PADNUM: 1 pad without a pin: 9",
                "WARN: PINDEL: 1 pad without a pin: 4",
                // The model's y points up: +2 there is -2 on the board.
                "WARN: QFN-OFF2: model off centre by 2.00 mm (limit 0.42 mm): model centre "
                "(0.00, -2.00), courtyard centre (0.00, 0.00)",
                "WARN: ROT90: model turned a quarter: model 4.90 × 6.00 mm on the board, "
                "courtyard 7.40 × 5.40 mm",
                "WARN: SUNK: model sunk under the board: its top at z = -0.25 mm (limit 0.00 mm)",
                "WARN: X25: model scaled ×25.4: model 152.40 × 124.46 mm against the courtyard "
                "7.40 × 5.40 mm (size ratio 21.79, a right model 0.45 to 1.32)"}));
}

TEST_F(CheckCommand, NamedChipsOnlyAndInTheGivenOrder) {
  add("LM358");
  add("TPS62130");
  // Broken but not named on the command line, so it must affect neither the exit code nor the
  // output.
  broken_footprint("OFF2", "(offset (xyz 0 0 0))", "(offset (xyz 2 0 0))");
  // The reverse of name order, which shows that arguments are not sorted.
  const auto r = vellix({"check", "TPS62130", "LM358"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{"OK: TPS62130: 17 pins ↔ 17 pads; model box centred on the courtyard; " + kNoProbe,
                                      "OK: LM358: 8 pins ↔ 8 pads; model box centred on the courtyard; " + kNoProbe}));
  // A chip that was not asked for gets no picture written into its directory either.
  EXPECT_FALSE(fs::exists(lib() / "OFF2" / "OFF2-fit.svg"));
}

TEST_F(CheckCommand, UnreadableChipsFailTheRunButTheOthersAreStillChecked) {
  add("LM358");
  broken_footprint("OFF2", "(offset (xyz 0 0 0))", "(offset (xyz 2 0 0))");
  fs::create_directories(lib() / "BAD");
  // Cut off in the middle of a pad, so its parentheses are not closed. NOFP below is the other
  // kind of failure, a directory without a footprint.
  write_file(lib() / "BAD" / "BAD.kicad_mod", "(footprint \"BAD\" (pad \"1\" smd rect");
  fs::create_directories(lib() / "NOFP");
  const auto r = vellix({"check"});
  EXPECT_EQ(r.exit_code, 1);  // unreadable outranks findings
  EXPECT_EQ(lines_of(r.out),
            std::vector<std::string>{"OK: LM358: 8 pins ↔ 8 pads; model box centred on the courtyard; " + kNoProbe});
  const auto err = lines_of(r.err);
  // Must be fatal, since the lines below index into err.
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_EQ(err[0], "ERROR: check failed for BAD: BAD.kicad_mod: not a footprint: unclosed '(' at end of file");
  EXPECT_EQ(err[1], "ERROR: check failed for NOFP: no .kicad_mod in " + (lib() / "NOFP").string());
  // rfind with position 0 can match only at the start, so this is a prefix test. It also shows
  // that errors and findings share one name order: BAD, NOFP, OFF2.
  EXPECT_EQ(err[2].rfind("WARN: OFF2: model off centre", 0), 0u);

  const auto missing = vellix({"check", "NOPE"});
  EXPECT_EQ(missing.exit_code, 1);
  // The whole of stderr is compared, so a name with no near match must not get a hint.
  EXPECT_EQ(missing.err, "ERROR: check failed for NOPE: chip not in library: " +
                             (lib() / "NOPE").string() + "\n");
  // Names are matched by exact case. A name that differs only in case is still an error, but the
  // message points to the right spelling.
  const auto wrong_case = vellix({"check", "lm358"});
  EXPECT_EQ(wrong_case.exit_code, 1);
  EXPECT_NE(wrong_case.err.find("Hint: Did you mean `LM358`?"), std::string::npos) << wrong_case.err;
}

TEST_F(CheckCommand, WithoutModelOrSymbolSaysWhatWasNotCompared) {
  add("LM358");
  fs::remove(lib() / "LM358" / "LM358.kicad_sym");
  // LM358-features.json stays behind, and the result still says that no model was measured:
  // without the STEP file the features do not count.
  fs::remove(lib() / "LM358" / "LM358.step");
  const auto r = vellix({"check"});
  // Having nothing to compare is not a finding, so the run succeeds and the line names what was
  // left out.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "OK: LM358: 8 pads; no symbol, pins not compared; no 3D model measured\n");
}

TEST_F(CheckCommand, MissingFeaturesAreMeasuredIntoScratchNotIntoTheLibrary) {
  add("LM358");
  add("LM358", "UNMEASURABLE");
  for (const char* mpn : {"LM358", "UNMEASURABLE"}) {
    // Without a features file the check has to run tarnmesh on the STEP file.
    fs::remove(lib() / mpn / (std::string(mpn) + "-features.json"));
  }
  // tarnmesh features STEP --out FEATURES: the LM358 box moved 2 mm; any other model fails.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  // Here $2 is the STEP path and $4 the output path. The x range -1 to 5 has its centre at 2 while
  // y stays centred on 0, which gives the 2.00 mm drift expected below.
  write_script(bin / "tarnmesh",
               "case \"$2\" in *UNMEASURABLE*) exit 1;; esac\n"
               "printf '%s' '{\"bbox_mm\": {\"x\": [-1, 5], \"y\": [-2.45, 2.45], "
               "\"z\": [0, 1.75]}}' > \"$4\"\n");
  RunOptions o;
  o.env["TESSLING_LIBRARY"] = lib().string();
  // The fake tool's directory must be on PATH, which the fixture's vellix() does not allow; hence
  // the options built by hand.
  o.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  o.env["TMPDIR"] = dir_.path().string();
  o.env["VELLIX_MODEL_PROBE"] = (dir_ / "no-probe").string();
  const auto r = run_vellix({"check"}, o);
  // The 3 comes from LM358's finding alone. A failed measurement is reported in an OK line and
  // counts neither as a finding nor as an error.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "OK: UNMEASURABLE: 8 pins ↔ 8 pads; 3D model could not be measured\n");
  EXPECT_EQ(r.err.rfind("WARN: LM358: model off centre by 2.00 mm", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(lib() / "LM358" / "LM358-features.json"));
  // TMPDIR is dir_ itself, so a scratch file or directory that was not removed would show up at
  // this level.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find("vellix-check-features"), std::string::npos)
        << "scratch left behind: " << e.path();
  }
}

TEST_F(CheckCommand, JsonNamesEveryFindingWithItsNumbers) {
  add("LM358");
  broken_footprint("OFF2", "(offset (xyz 0 0 0))", "(offset (xyz 2 0 0))");
  fs::create_directories(lib() / "NOFP");
  const auto r = vellix({"check", "--json"});
  // As in the text report, one unreadable chip outranks the findings of the others.
  EXPECT_EQ(r.exit_code, 1);
  // With --json, errors and findings go into the document, and stderr stays empty.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out).size(), 1u);  // one document on one line, like the `once` report
  const auto doc = nlohmann::json::parse(r.out);
  // The unreadable chip counts as checked: one clean, one with a finding and one error make 3.
  EXPECT_EQ(doc["checked"], 3);
  EXPECT_EQ(doc["findings"], 1);
  EXPECT_EQ(doc["errors"], 1);
  const auto& chips = doc["chips"];
  // Must be fatal: indexing a const json array past its end is not checked. The order is by name:
  // LM358, NOFP, OFF2.
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0]["mpn"], "LM358");
  EXPECT_EQ(chips[0]["pins"], 8);
  EXPECT_EQ(chips[0]["findings"].size(), 0u);
  // A bare file name, relative to the chip's own directory.
  EXPECT_EQ(chips[0]["fit_svg"], "LM358-fit.svg");
  EXPECT_EQ(chips[0]["placement"]["footprint_extent"]["source"], "courtyard");
  EXPECT_EQ(chips[1]["error"], "no .kicad_mod in " + (lib() / "NOFP").string());
  const auto& finding = chips[2]["findings"][0];
  EXPECT_EQ(finding["kind"], "off_centre");
  // The values are JSON numbers, not the rounded text "2.00 mm" of the plain report.
  EXPECT_DOUBLE_EQ(finding["values"]["drift_mm"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(finding["values"]["limit_mm"].get<double>(), 0.5);
}

TEST_F(CheckCommand, FitPictureReplacesALinkInsteadOfWritingThroughIt) {
  add("LM358");
  const fs::path outside = dir_ / "outside.svg";
  write_file(outside, "keep me");
  const fs::path fit = lib() / "LM358" / "LM358-fit.svg";
  // The link stands at the exact name the picture will get. Opening that name for writing would
  // follow it and overwrite outside.svg.
  fs::create_symlink(outside, fit);
  const auto r = vellix({"check", "LM358"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(outside), "keep me");
  // The link itself must be gone, with a regular file in its place.
  EXPECT_FALSE(fs::is_symlink(fit));
  EXPECT_NE(read_file(fit).find("<svg"), std::string::npos);
  // Nothing of the temporary name is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(lib() / "LM358")) names.push_back(e.path().filename());
  // Directory iteration has no defined order. In byte order '-' comes before '.', so the two
  // derived files come first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LM358-features.json", "LM358-fit.svg", "LM358.kicad_mod",
                                             "LM358.kicad_sym", "LM358.step"}));
}

TEST_F(CheckCommand, StatusListsTheFitPictureOnceThereIsOne) {
  add("LM358");
  const auto before = vellix({"status", "LM358"});
  // The newline right after the 3d field shows that no fit field is printed yet.
  EXPECT_NE(before.out.find("3d=·\n"), std::string::npos) << before.out;
  (void)vellix({"check", "LM358"});
  // A separate process from the check, so the mark can only come from what the check left on disk.
  const auto after = vellix({"status", "LM358"});
  EXPECT_NE(after.out.find("3d=·  fit=✓\n"), std::string::npos) << after.out;
}

}  // namespace
}  // namespace vellix::testing
