/*
 * Runs the once command on a rig's library and checks its exit code, both output streams and the
 * files it leaves. The last line of standard output is a JSON report: frame builds the text
 * expected before and after its manifest member, and check_report compares both ends and returns
 * the manifest between them for closer checks. A full render exits with 0 even if its manifest
 * cannot be written, a partial one with 3, and a command that fails as a whole with 1.
 */
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manifest/json_writer.hpp"
#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// The hints are cut in two here because "next_steps", the part that varies, sorts between
// "atmosphere" and "palette". Each piece ends in the comma that joins it to the next.
const std::string kHints =
    R"("atmosphere":"Themed SVGs bake in the dark canvas + 2.54 mm PCB grid + faint teal radial glow. If your container already provides those (e.g. Quenvi), don't double them.",)";
// The last piece also carries the brace that closes "_hints".
const std::string kHintsAfterSteps =
    R"("palette":"All thumbnails use the canonical Orvane palette in manifest.palette — match your surrounding UI to canvas_bg #0d1117 and accent_teal #00b8b0 to avoid clashing.",)"
    R"("purpose":"These thumbnails are sized for card / index / tooltip surfaces. For full-fidelity inspection, see manifest.thumbnails.<kind>.full_fidelity.tool / .command.",)"
    R"("sizes":"3D PNGs come in sm (160×120), md (320×240, no suffix — back-compat), lg (800×600). SVGs scale infinitely; one file each."})";
// The steps show paths under library/, not the rig's own directory, so the text can be a constant.
const std::string kRenderedSteps =
    R"(["Manifest written: cat library/LM358/LM358-thumbs.json",)"
    R"("Open the 3D in interactive mode: orvane-step view library/LM358/LM358.step",)"
    R"("Open all thumbnails as VS Code tabs: orvane-vscode open library/LM358/LM358-symbol.svg && orvane-vscode open library/LM358/LM358-footprint.svg && orvane-vscode open library/LM358/LM358-3d-iso.png"])";
// The same two steps are expected whichever kinds failed.
const std::string kFailureSteps =
    R"(["Inspect failures: cat library/LM358/.thumb-errors.json",)"
    R"("Retry just the failed kinds: vellix rerender LM358 --kind sym|fp|3d"])";

std::string flag(bool b) { return b ? "true" : "false"; }

// The report up to the manifest member and after it; the manifest itself is
// checked against the file on disk.
struct ReportFrame {
  std::string head;
  std::string tail;
};
// `errors` as [kind, message] pairs; the failures are the same as objects
// (these skips have no causes).
ReportFrame frame(bool sym, bool fp, bool d3, const std::string& errors,
                  const std::string& steps) {
  // Derived from `errors`, so a test states each failure once. [["3d","no .step in chip dir"]]
  // becomes [{"causes":[],"kind":"3d","message":"no .step in chip dir"}].
  nlohmann::json failures = nlohmann::json::array();
  for (const auto& pair : nlohmann::json::parse(errors)) {
    failures.push_back({{"causes", nlohmann::json::array()}, {"kind", pair[0]}, {"message", pair[1]}});
  }
  // The pieces must follow the byte order of the member names: 3d, _hints, errors, failures, fp,
  // manifest, then mpn, ok, schema and sym. The comparison is by text, so one misplaced member
  // fails it.
  return {R"({"3d":)" + flag(d3) + R"(,"_hints":{)" + kHints + R"("next_steps":)" + steps + "," +
              kHintsAfterSteps + R"(,"errors":)" + errors + R"(,"failures":)" +
              manifest::compact_json(failures) + R"(,"fp":)" + flag(fp) + R"(,"manifest":)",
          R"(,"mpn":"LM358","ok":)" + flag(sym && fp && d3) + R"(,"schema":1,"sym":)" +
              flag(sym) + "}"};
}

// Checks the report line and returns its manifest member.
nlohmann::json check_report(const std::string& line, const ReportFrame& f) {
  EXPECT_EQ(line.substr(0, f.head.size()), f.head);
  EXPECT_GE(line.size(), f.head.size() + f.tail.size());
  // A line shorter than the frame would make the unsigned subtractions below wrap. The EXPECT
  // before it does not return, and ASSERT cannot be used in a function that returns a value.
  if (line.size() < f.head.size() + f.tail.size()) return nullptr;
  EXPECT_EQ(line.substr(line.size() - f.tail.size()), f.tail);
  const std::string manifest =
      line.substr(f.head.size(), line.size() - f.head.size() - f.tail.size());
  auto value = nlohmann::json::parse(manifest);
  // Compact, every object's members in byte order, numbers in the manifest's form.
  EXPECT_EQ(manifest::compact_json(value), manifest);
  return value;
}

// Works on its own copy, so the caller's document keeps the time. It is taken out of both sides of
// a comparison, as it differs from run to run.
nlohmann::json without_time(nlohmann::json doc) {
  doc.erase("generatedAtIso");
  return doc;
}

TEST(Once, EverythingRenders) {
  RenderRig rig;
  rig.add_chip("LM358", {}, true);
  // An error file from an earlier run, which a full render has to remove.
  write_file(rig.chip("LM358") / ".thumb-errors.json", "{}");
  const auto r = rig.vellix({"once", "LM358"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto out = lines_of(r.out);
  // Three kind lines, the manifest line, the summary and the report.
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0], "OK: sym  → " + rig.in_chip("LM358", "LM358-symbol.svg"));
  EXPECT_EQ(out[1], "OK: fp   → " + rig.in_chip("LM358", "LM358-footprint.svg"));
  EXPECT_EQ(out[2], "OK: 3d   → " + rig.in_chip("LM358", "LM358-3d-iso.png"));
  EXPECT_EQ(out[3], "OK: manifest → " + rig.in_chip("LM358", "LM358-thumbs.json"));
  EXPECT_EQ(out[4], "OK: LM358 — sym/fp/3d all rendered, .thumb-pending cleared");
  EXPECT_EQ(r.out.back(), '\n');

  const auto manifest = check_report(out[5], frame(true, true, true, "[]", kRenderedSteps));
  const auto file = nlohmann::json::parse(read_file(rig.chip("LM358") / "LM358-thumbs.json"));
  EXPECT_EQ(without_time(manifest), without_time(file));
  // A mil is 0.0254 mm, so 393.7 is 10 mm, 98.43 is 2.5 mm rounded to two decimals, and 50.0 is
  // 1.27 mm.
  EXPECT_EQ(manifest["thumbnails"]["threeD"]["bboxMils"],
            nlohmann::json::parse("[[0.0,393.7],[-98.43,98.43],[0.0,50.0]]"));
  EXPECT_EQ(manifest["thumbnails"]["threeD"]["orientations"]["xDown"]["sizes"]["md"]["sizeBytes"], 7);
  EXPECT_TRUE(manifest["thumbnails"]["symbol"].is_object());
  EXPECT_EQ(rig.service().submits(), 6);

  EXPECT_FALSE(fs::exists(rig.chip("LM358") / ".thumb-pending"));
  EXPECT_FALSE(fs::exists(rig.chip("LM358") / ".thumb-errors.json"));
}

TEST(Once, MissingModelIsAPartialRender) {
  RenderRig rig;
  rig.add_chip("LM358", {.sym = true, .fp = true, .step = false}, true);
  const auto r = rig.vellix({"once", "LM358"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "WARN: 3d   skipped: no .step\n"
            "WARN: LM358 — partial render (ok sym, ok fp, FAIL 3d). See .thumb-errors.json\n");
  const auto out = lines_of(r.out);
  // Two kind lines, the manifest line and the report; the skipped kind and the summary go to
  // standard error as warnings.
  ASSERT_EQ(out.size(), 4u) << r.out;
  const auto manifest = check_report(
      out[3], frame(true, true, false, R"([["3d","no .step in chip dir"]])", kFailureSteps));
  EXPECT_TRUE(manifest["thumbnails"]["threeD"].is_null());
  EXPECT_EQ(manifest["hints"].size(), 7u);
  // A partial render keeps the marker, so the chip stays pending.
  EXPECT_TRUE(fs::exists(rig.chip("LM358") / ".thumb-pending"));
  // Compared byte for byte: two spaces of indent and no newline at the end.
  EXPECT_EQ(read_file(rig.chip("LM358") / ".thumb-errors.json"),
            "{\n  \"3d\": \"no .step in chip dir\"\n}");
  EXPECT_EQ(rig.service().submits(), 0);
}

TEST(Once, NoSourcesListsEveryKindInRenderOrder) {
  RenderRig rig;
  rig.add_chip("LM358", {.sym = false, .fp = false, .step = false});
  const auto r = rig.vellix({"once", "LM358"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "WARN: sym  skipped: no .kicad_sym\n"
            "WARN: fp   skipped: no .kicad_mod\n"
            "WARN: 3d   skipped: no .step\n"
            "WARN: LM358 — partial render (FAIL sym, FAIL fp, FAIL 3d). See .thumb-errors.json\n");
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0], "OK: manifest → " + rig.in_chip("LM358", "LM358-thumbs.json"));
  const auto manifest = check_report(
      out[1], frame(false, false, false,
                    R"([["sym","no .kicad_sym in chip dir"],["fp","no .kicad_mod in chip dir"],)"
                    R"(["3d","no .step in chip dir"]])",
                    kFailureSteps));
  EXPECT_EQ(manifest["thumbnails"],
            nlohmann::json::parse(R"({"footprint":null,"symbol":null,"threeD":null})"));
  // The file is an object with its kinds sorted by name, while the report's list above keeps the
  // render order sym, fp, 3d.
  EXPECT_EQ(read_file(rig.chip("LM358") / ".thumb-errors.json"),
            "{\n"
            "  \"3d\": \"no .step in chip dir\",\n"
            "  \"fp\": \"no .kicad_mod in chip dir\",\n"
            "  \"sym\": \"no .kicad_sym in chip dir\"\n"
            "}");
}

TEST(Once, UnknownMpnPrintsErrorAndHintOnly) {
  RenderRig rig;
  rig.add_chip("LM358");
  // LM35 is a prefix of the chip that exists and must not be matched to it.
  const auto r = rig.vellix({"once", "LM35"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: once failed for LM35: chip not in library: " +
                       (rig.lib() / "LM35").string() +
                       "\nHint: Run `vellix status <MPN>` to inspect the chip dir.\n");
}

TEST(Once, MarkerThatIsADirectoryFailsAfterTheKindLines) {
  RenderRig rig;
  rig.add_chip("LM358");
  // A directory cannot be removed as a file, so clearing the marker fails. That step comes after
  // the kinds are rendered and before the manifest is written, hence three lines of output and no
  // manifest.
  fs::create_directory(rig.chip("LM358") / ".thumb-pending");
  const auto r = rig.vellix({"once", "LM358"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;  // kind lines, no manifest line, no report
  EXPECT_EQ(r.err, "ERROR: once failed for LM358: rm " + rig.in_chip("LM358", ".thumb-pending") +
                       ": Is a directory\nHint: Run `vellix status <MPN>` to inspect the chip dir.\n");
  EXPECT_FALSE(fs::exists(rig.chip("LM358") / "LM358-thumbs.json"));
}

TEST(Once, ManifestThatCannotBeWrittenIsAWarning) {
  RenderRig rig;
  rig.add_chip("LM358");
  // A directory where the file goes stops the write for any user, root included.
  fs::create_directory(rig.chip("LM358") / "LM358-thumbs.json");
  const auto r = rig.vellix({"once", "LM358"});
  // The manifest is an extra to the render: failing to write it costs a warning, not the exit
  // code.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "WARN: manifest write failed: Is a directory\n");
  const auto out = lines_of(r.out);
  // One line fewer than in a full run, the one that names the manifest file. The report still
  // carries the manifest itself.
  ASSERT_EQ(out.size(), 5u) << r.out;
  const auto manifest = check_report(out[4], frame(true, true, true, "[]", kRenderedSteps));
  EXPECT_EQ(manifest["mpn"], "LM358");
}

TEST(Once, ReadOnlyChipDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  RenderRig rig;
  rig.add_chip("LM358", {.sym = false, .fp = false, .step = false});
  // Reading and entering stay allowed, so the chip is found, but no file can be created in its
  // directory.
  fs::permissions(rig.chip("LM358"), fs::perms::owner_read | fs::perms::owner_exec);
  const auto r = rig.vellix({"once", "LM358"});
  // Given back before the checks, so the directory is writable again however they turn out.
  fs::permissions(rig.chip("LM358"), fs::perms::owner_all);
  // The 3 comes from the absent sources; the test before this one shows that an unwritten manifest
  // alone gives 0.
  EXPECT_EQ(r.exit_code, 3);
  // Searched for, not compared whole, because the warnings about the skipped kinds share the
  // stream.
  EXPECT_NE(r.err.find("WARN: manifest write failed: Permission denied\n"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace vellix::testing
