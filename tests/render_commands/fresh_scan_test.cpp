#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A chip without a STEP file: its 3d kind has no source and can never be rendered.
const Sources kNoModel{.sym = true, .fp = true, .step = false};

TEST(ScanChanged, RendersExactlyTheKindsThatAreNotFresh) {
  RenderRig rig;
  rig.add_chip("A");
  rig.add_chip("B", kNoModel, true);  // marked, and never complete for want of a model
  rig.add_chip("C");

  // Nothing recorded yet: everything with a source renders.
  auto first = rig.vellix({"scan", "--changed"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(lines_of(first.out).back(), "OK: processed 3 changed chip(s)");
  // Six orientations each for A and C; B has no model to submit.
  EXPECT_EQ(rig.service().submits(), 12);

  // Nothing changed: nothing renders, the no-model chip included.
  auto again = rig.vellix({"scan", "--changed"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "OK: every chip is fresh — nothing to do\n");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(rig.service().submits(), 12);
  // The marker outlives the render because B is never complete, yet --changed does not pick B for
  // it.
  EXPECT_TRUE(fs::exists(rig.chip("B") / ".thumb-pending"));

  // One symbol edited, one 3D image lost, one source only touched.
  std::string symbol = read_file(rig.chip("A") / "A.kicad_sym");
  // Both strings are 12 characters, the second padded with a space, so the file keeps its size and
  // a size comparison alone would miss the edit.
  symbol.replace(symbol.find("(in_bom yes)"), 12, "(in_bom no) ");
  write_file(rig.chip("A") / "A.kicad_sym", symbol);
  fs::remove(rig.chip("C") / "C-3d-iso-zdown.png");
  // Only the time moves, the bytes stay. B is missing from the expected output below, so a newer
  // time alone does not make a kind stale.
  fs::last_write_time(rig.chip("B") / "B.kicad_mod",
                      fs::last_write_time(rig.chip("B") / "B.kicad_mod") + std::chrono::hours(1));
  auto changed = rig.vellix({"scan", "--changed"});
  EXPECT_EQ(changed.exit_code, 0) << changed.err;
  // Only the affected kind of each chip appears: A's symbol and C's 3d, each followed by that
  // chip's manifest.
  const std::vector<std::string> expected = {
      "OK: sym  → " + rig.in_chip("A", "A-symbol.svg"),
      "OK: manifest → " + rig.in_chip("A", "A-thumbs.json"),
      "OK: 3d   → " + rig.in_chip("C", "C-3d-iso.png"),
      "OK: manifest → " + rig.in_chip("C", "C-thumbs.json"),
      "OK: processed 2 changed chip(s)",
  };
  EXPECT_EQ(lines_of(changed.out), expected);
  EXPECT_EQ(changed.err, "");
  // One lost image renders the whole 3d kind again: 12 + 6 = 18.
  EXPECT_EQ(rig.service().submits(), 18);
  EXPECT_TRUE(fs::exists(rig.chip("C") / "C-3d-iso-zdown.png"));

  // The plain scan is what it always was: the marked chip, every kind.
  auto plain = rig.vellix({"scan"});
  // Only B carries a marker. It counts as processed although its 3d kind is skipped with a
  // warning.
  EXPECT_EQ(lines_of(plain.out).back(), "OK: processed 1 pending chip(s)");
  EXPECT_EQ(plain.err, "WARN: 3d   skipped: no .step\n");
}

TEST(ScanChanged, AFailedKindIsTriedAgainAndAMarkerNewerThanTheRenderCounts) {
  RenderRig rig;
  rig.add_chip("A");
  rig.break_symbol_plotter();
  auto broken = rig.vellix({"scan", "--changed"});
  EXPECT_NE(broken.err.find("sym  failed"), std::string::npos) << broken.err;

  auto status = rig.vellix({"status", "A", "--json"});
  auto doc = json::parse(status.out);
  // The failure is recorded for the symbol alone; the footprint rendered in the same scan stays
  // fresh.
  EXPECT_EQ(doc["freshness"]["sym"]["state"], "failed");
  EXPECT_EQ(doc["freshness"]["fp"]["state"], "fresh");

  // A dry run leaves the recorded failure in place, so the second dry run below still finds it.
  auto retry = rig.vellix({"scan", "--changed", "--dry-run"});
  EXPECT_EQ(retry.out,
            "A sym (last attempt failed)\n"
            "OK: would render 1 chip(s); nothing rendered\n");

  // touch-pending after the render asks for every kind again.
  write_file(rig.chip("A") / ".thumb-pending", "");
  // An hour ahead makes the marker clearly newer than the renders, however coarse the file times
  // are.
  fs::last_write_time(rig.chip("A") / ".thumb-pending",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  auto marked = rig.vellix({"scan", "--changed", "--dry-run"});
  // The symbol keeps its failure as the reason; the marker only explains the kinds that were fresh
  // before.
  EXPECT_EQ(marked.out,
            "A sym (last attempt failed), fp (marked pending), 3d (marked pending)\n"
            "OK: would render 1 chip(s); nothing rendered\n");
}

TEST(ScanDryRun, RendersAndWritesNothing) {
  RenderRig rig;
  rig.add_chip("A", {}, true);
  rig.add_chip("B", kNoModel, false);
  // Paths only, sorted because directory iteration has no fixed order. Added or removed files show
  // up, rewritten ones do not.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(rig.lib())) {
      names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();

  auto pending = rig.vellix({"scan", "--dry-run"});
  EXPECT_EQ(pending.exit_code, 0);
  // Without --changed only marked chips are listed, so B is absent.
  EXPECT_EQ(pending.out,
            "A sym (marked pending), fp (marked pending), 3d (marked pending)\n"
            "OK: would render 1 chip(s); nothing rendered\n");
  auto changed = rig.vellix({"scan", "--changed", "--dry-run", "--json"});
  EXPECT_EQ(changed.exit_code, 0);
  const auto docs = json_lines(changed.out);
  // One document for each chip, then the summary.
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0]["mpn"], "A");
  // The same chip gave "marked pending" in the plain scan; with --changed the missing output is
  // the reason reported.
  EXPECT_EQ(docs[0]["kinds"]["3d"], "output missing");
  EXPECT_EQ(docs[1]["mpn"], "B");
  // A kind without a source is left out, since there is nothing to render.
  EXPECT_FALSE(docs[1]["kinds"].contains("3d"));
  EXPECT_EQ(docs[2], json::parse(R"({"chips":2,"dry_run":true,"schema":1,"type":"summary"})"));

  // A dry run writes nothing, so it neither checks nor refreshes the catalogue.
  for (const char* extra : {"--check", "--catalogue"}) {
    auto refused = rig.vellix({"scan", "--changed", "--dry-run", extra});
    EXPECT_EQ(refused.exit_code, 2) << extra;
    // The combination is refused before any chip is listed.
    EXPECT_EQ(refused.out, "") << extra;
  }

  EXPECT_EQ(listing(), before);
  EXPECT_EQ(rig.service().submits(), 0);
}

TEST(JsonOutput, StandardOutputHoldsOnlyJson) {
  RenderRig rig;
  rig.add_chip("A", {}, true);
  rig.add_chip("B", kNoModel, true);
  // A tool that talks on its standard output: in JSON mode that goes to standard error.
  write_script(rig.bin() / "kicad-cli",
               "echo 'kicad-cli chatter'\n"
               "cp '" + (rig.bin().parent_path() / "export.svg").string() + "' \"$7/$5.svg\"\n");

  // A renders completely here, which takes it out of the plain scan further down.
  auto once = rig.vellix({"once", "A", "--json"});
  EXPECT_EQ(once.exit_code, 0) << once.err;
  auto report = json_lines(once.out);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["ok"], true);
  EXPECT_NE(once.err.find("kicad-cli chatter"), std::string::npos);
  EXPECT_NE(once.err.find("OK: sym  → "), std::string::npos);

  auto scan = rig.vellix({"scan", "--json"});
  EXPECT_EQ(scan.exit_code, 0);
  auto lines = json_lines(scan.out);
  ASSERT_EQ(lines.size(), 2u);  // B, then the summary
  EXPECT_EQ(lines[0]["mpn"], "B");
  // In a scan a missing source is not a failure: the chip is ok and the summary counts none
  // failed.
  EXPECT_EQ(lines[0]["kinds"], json::parse(R"({"3d":"no-source","fp":"rendered","sym":"rendered"})"));
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[1], json::parse(R"({"chips":1,"failed":0,"schema":1,"type":"summary"})"));

  auto rerender = rig.vellix({"rerender", "B", "--kind", "3d", "--json"});
  // Asking for 3d by name is different: the same missing source is now a failure, with exit status
  // 3.
  EXPECT_EQ(rerender.exit_code, 3);
  auto rr = json_lines(rerender.out);
  ASSERT_EQ(rr.size(), 1u);
  EXPECT_EQ(rr[0]["kinds"], json::parse(R"({"3d":"failed"})"));
  EXPECT_EQ(rr[0]["ok"], false);
  EXPECT_EQ(rr[0]["manifest"], rig.in_chip("B", "B-thumbs.json"));

  auto all = rig.vellix({"status", "--all", "--json"});
  EXPECT_EQ(all.exit_code, 0);
  auto st = json_lines(all.out);
  // Status prints one document with a chips array, unlike scan, which prints one line for each
  // chip.
  ASSERT_EQ(st.size(), 1u);
  ASSERT_EQ(st[0]["chips"].size(), 2u);
  EXPECT_EQ(st[0]["chips"][1]["freshness"]["3d"]["state"], "no-source");
  // B is still pending after the scan, for it still has no model.
  EXPECT_EQ(st[0]["chips"][1]["pending"], true);
  EXPECT_EQ(st[0]["library"], rig.lib().string());

  auto health = rig.vellix({"health", "--json"});
  auto h = json_lines(health.out);
  ASSERT_EQ(h.size(), 1u);
  // The result depends on the machine, so only the agreement between the JSON and the exit status
  // is checked.
  EXPECT_EQ(h[0]["ok"], health.exit_code == 0);
  EXPECT_EQ(health.err, "");

  // Errors keep their lines on standard error and print no JSON.
  auto missing = rig.vellix({"status", "nope", "--json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
}

TEST(StatusAll, OneLinePerChipInByteOrder) {
  RenderRig rig;
  rig.add_chip("b", kNoModel);
  rig.add_chip("LM358", {}, true);
  // The exit status is 3 because 3d has no source, but symbol and footprint are rendered and
  // recorded.
  ASSERT_EQ(rig.vellix({"once", "b"}).exit_code, 3);
  // New footprint bytes after the render turn fp stale and leave sym fresh.
  write_file(rig.chip("b") / "b.kicad_mod", "(footprint \"b\" (layer F.Cu))\n");

  auto r = rig.vellix({"status", "--all"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // 'L' is 0x4C and 'b' is 0x62, so LM358 comes first in byte order; ignoring case would put b
  // first.
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "LM358  sym=missing    fp=missing    3d=missing    pending",
                                 "b      sym=fresh      fp=stale      3d=no-source  -",
                             }));

  // The single-chip report is unchanged for a reader that is not a terminal.
  auto one = rig.vellix({"status", "b"});
  EXPECT_EQ(lines_of(one.out).size(), 5u);

  // A chip name and --all contradict each other, which is a usage error.
  auto both = rig.vellix({"status", "b", "--all"});
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_EQ(both.out, "");
}

TEST(StatusAll, ColourOnATerminalUnlessNoColor) {
  RenderRig rig;
  rig.add_chip("A");
  RunOptions options;
  options.env["TESSLING_LIBRARY"] = rig.lib().string();
  options.stdout_is_tty = true;
  // No value at all for the first two runs; the last run sets it to "1".
  options.env["NO_COLOR"] = std::nullopt;
  auto coloured = run_vellix({"status", "--all"}, options);
  // ESC[33m is the terminal code for yellow, directly before the state word.
  EXPECT_NE(coloured.out.find("\x1b[33mmissing"), std::string::npos) << coloured.out;
  // A person at a terminal also sees the freshness under the single-chip report.
  auto single = run_vellix({"status", "A"}, options);
  EXPECT_NE(single.out.find("freshness"), std::string::npos) << single.out;
  options.env["NO_COLOR"] = "1";
  auto plain = run_vellix({"status", "--all"}, options);
  // No escape byte may remain anywhere, not just the yellow one.
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("sym=missing"), std::string::npos) << plain.out;
}

TEST(StatusAll, AnEmptyOrMissingLibraryListsNothing) {
  TempDir tmp;
  RunOptions options;
  // This directory is never created; status treats that as a library without chips, not as an
  // error.
  options.env["TESSLING_LIBRARY"] = (tmp / "none").string();
  auto r = run_vellix({"status", "--all"}, options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  auto j = run_vellix({"status", "--all", "--json"}, options);
  // The key must be there with an empty array; a missing key would read as null and fail the
  // comparison.
  EXPECT_EQ(json::parse(j.out)["chips"], json::array());
}

}  // namespace
}  // namespace vellix::testing
