// `scan --changed`, `--dry-run` and `--json` together with the options for a
// large library: jobs, shards, the chip lock, --strict, --check, --catalogue.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Marks a chip's symbol as changed by flipping one property in its text. The old and the new
// string are both 12 characters long (the new one ends in a space), so the file keeps its size and
// a size check alone would miss the edit.
void edit_symbol(const RenderRig& rig, const std::string& mpn) {
  const fs::path sym = rig.chip(mpn) / (mpn + ".kicad_sym");
  std::string text = read_file(sym);
  // The file must still hold "(in_bom yes)": find() gives npos otherwise and replace() throws
  // std::out_of_range. A symbol can therefore be edited once for each such property in it.
  text.replace(text.find("(in_bom yes)"), 12, "(in_bom no) ");
  write_file(sym, text);
}

// A rendered library in which --changed finds work of each sort: edited
// symbols, a lost 3D image, a chip marked again after its render, and chips
// with nothing to do.
void rendered_then_changed(RenderRig& rig) {
  add_mixed_chips(rig);
  // ASSERT in a helper returns from the helper only, so a calling test goes on even when this
  // first scan fails.
  ASSERT_EQ(rig.vellix({"scan"}).exit_code, 0);
  edit_symbol(rig, "A1");
  edit_symbol(rig, "B2");
  fs::remove(rig.chip("C3") / "C3-3d-iso-zdown.png");
  write_file(rig.chip("D4") / ".thumb-pending", "");
  // An hour ahead puts the marker's time past the render that has just finished, however quick the
  // test or coarse the file times.
  fs::last_write_time(rig.chip("D4") / ".thumb-pending",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
}

// The library as it is now, put back (times included) for a second run from the same start.
class Snapshot {
 public:
  // The copy sits beside the library, not in it, so a scan does not meet it. cp nests its source
  // inside a target that already exists, so a rig can take one snapshot.
  explicit Snapshot(const RenderRig& rig) : rig_(rig), copy_(rig.lib().parent_path() / "snapshot") {
    EXPECT_EQ(run_program("/bin/cp", {"-a", rig.lib().string(), copy_.string()}).exit_code, 0);
  }
  // Puts back only what differs: an output left as it was is still the file
  // this installation wrote, which a state record requires to count.
  void restore() const {
    // Paths are gathered first and removed afterwards, because deleting entries under a running
    // directory iterator gives unspecified results.
    std::vector<fs::path> extra;
    for (const auto& e : fs::recursive_directory_iterator(rig_.lib())) {
      if (!fs::exists(copy_ / fs::relative(e.path(), rig_.lib()))) extra.push_back(e.path());
    }
    // A new directory is listed along with its contents. remove_all takes the whole tree at once,
    // and the later entries, already gone by then, are no error for it.
    for (const fs::path& p : extra) fs::remove_all(p);
    // The iterator gives a directory before what lies in it, so a lost directory exists again by
    // the time its files are copied.
    for (const auto& e : fs::recursive_directory_iterator(copy_)) {
      const fs::path here = rig_.lib() / fs::relative(e.path(), copy_);
      if (e.is_directory()) {
        fs::create_directories(here);
      } else if (!fs::exists(here) || read_file(here) != read_file(e.path())) {
        fs::copy_file(e.path(), here, fs::copy_options::overwrite_existing);
        // copy_file leaves the file with the time of the copying, so touch -r brings back the
        // times kept by cp -a.
        EXPECT_EQ(run_program("/usr/bin/touch", {"-r", e.path().string(), here.string()}).exit_code, 0);
      }
    }
  }

 private:
  // A reference, so the rig has to outlive the snapshot.
  const RenderRig& rig_;
  fs::path copy_;
};

// Holds the chip's lock, as another vellix would, until destroyed.
class HeldChip {
 public:
  // Returns once the lock is really held. flock runs the shell command after it has taken the
  // lock, and that command's first act is to create the ready file the loop below waits for. Both
  // signal files stay behind afterwards, so hold a given chip once in a rig.
  HeldChip(const RenderRig& rig, const std::string& mpn)
      : ready_(rig.lib().parent_path() / ("held-" + mpn)),
        release_(rig.lib().parent_path() / ("release-" + mpn)) {
    const std::string wait = "touch '" + ready_.string() + "'; while [ ! -e '" +
                             release_.string() + "' ]; do sleep 0.05; done";
    // The thread owns copies of both strings, so it does not depend on the constructor's locals,
    // which are gone while it still runs.
    holder_ = std::thread([lock = (rig.chip(mpn) / ".thumb-lock").string(), wait] {
      run_program("/usr/bin/flock", {lock, "-c", wait});
    });
    while (!fs::exists(ready_)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~HeldChip() {
    // The release file has to come before the join: the shell loop ends when it sees the file, and
    // until then flock keeps the lock and join() would wait for ever.
    write_file(release_, "");
    holder_.join();
  }

 private:
  fs::path ready_;
  fs::path release_;
  std::thread holder_;
};

// Each case gets its own rig with two marked chips, A with all its sources and B without a .step,
// and is judged by exit status, last output line, a piece of standard error and one file.
TEST(ScanPlanned, CombinesWithTheLargeLibraryOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Left empty where the last line is not compared, as in the --catalogue case without --json.
    std::string last_out;  // the last line of standard output
    std::string err_has;   // a piece of standard error ("" for nothing to look for)
    std::string written;   // a file the run leaves, or "-" for nothing written at all
  };
  // Compared as text, not as parsed JSON, so the order of the keys and the lack of spaces count
  // here.
  const std::string summary = R"({"chips":2,"failed":0,"schema":1,"type":"summary"})";
  // Shard 0/1 is the only shard, so it covers the whole library and the count stays 2. B's missing
  // .step does not make --strict fail; the two cases that end with 3 both carry --check. With -j 2
  // the skip warning names its chip ("B: 3d"), while the run without -j prints "3d" alone.
  const std::vector<Case> cases = {
      {{"--changed", "-j", "2"}, 0, "OK: processed 2 changed chip(s)",
       "WARN: B: 3d   skipped: no .step\n", "B/B-symbol.svg"},
      {{"--changed", "--shard", "0/1"}, 0, "OK: processed 2 changed chip(s)",
       "WARN: 3d   skipped: no .step\n", "A/A-3d-iso.png"},
      {{"--changed", "--strict", "--verbose"}, 0, "OK: processed 2 changed chip(s)", "", "A/A-symbol.svg"},
      {{"--changed", "-j", "2", "--verbose"}, 0, "OK: processed 2 changed chip(s)", "", "A/A-symbol.svg"},
      // The rig's footprints have no pad for the symbol's pin.
      {{"--changed", "--check"}, 3, "OK: processed 2 changed chip(s)",
       "WARN: A: 1 pin without a pad: 3\n", "A/A-fit.svg"},
      {{"--changed", "--catalogue", "-j", "2"}, 0, "", "", "index.html"},
      {{"--json", "-j", "2", "--strict", "--check"}, 3, summary, "WARN: B: 1 pin without a pad: 3\n",
       "B/B-fit.svg"},
      {{"--changed", "--json", "--shard", "0/1", "--catalogue"}, 0, summary, "", "index.html"},
      {{"--changed", "--dry-run", "-j", "2", "--strict", "--verbose", "--shard", "0/1"}, 0,
       "OK: would render 2 chip(s); nothing rendered", "", "-"},
      {{"--dry-run", "--json", "-j", "4"}, 0, R"({"chips":2,"dry_run":true,"schema":1,"type":"summary"})", "", "-"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    RenderRig rig;
    rig.add_chip("A", {}, true);
    rig.add_chip("B", {.sym = true, .fp = true, .step = false}, true);
    // Taken before the run, as the state a dry run has to leave untouched.
    const auto before = library_files(rig);
    std::vector<std::string> args = {"scan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = rig.vellix(args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    const auto out = lines_of(r.out);
    // Fatal, since back() on an empty vector below is undefined behaviour.
    ASSERT_FALSE(out.empty());
    if (!c.last_out.empty()) {
      EXPECT_EQ(out.back(), c.last_out) << r.out;
    }
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    // A dry run must leave the library's files as they were and also send nothing to the rig's
    // service.
    if (c.written == "-") {
      EXPECT_EQ(library_files(rig), before);
      EXPECT_EQ(rig.service().submits(), 0);
    } else {
      EXPECT_TRUE(fs::exists(rig.lib() / c.written)) << c.written;
    }
  }
}

// Runs the same work twice from one starting state, first one chip at a time and then with four
// jobs, and expects the same files and the same lines.
TEST(ScanPlanned, ChangedWithFourJobsLeavesWhatOneAtATimeLeaves) {
  RenderRig rig;
  rendered_then_changed(rig);
  const Snapshot start(rig);
  const auto one = rig.vellix({"scan", "--changed"});
  // Listed before restore(), which removes what the first run added.
  const auto files_one = library_files(rig);
  start.restore();
  const auto four = rig.vellix({"scan", "--changed", "--jobs", "4"});

  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(four.exit_code, 0) << four.err;
  EXPECT_EQ(library_files(rig), files_one);
  const auto out_one = lines_of(one.out);
  const auto out_four = lines_of(four.out);
  ASSERT_FALSE(out_one.empty());
  // Four chips: A1 and B2 by their edits, C3 by its lost image, D4 by its marker.
  EXPECT_EQ(out_one.back(), "OK: processed 4 changed chip(s)");
  // Chips may finish in another order under four jobs, so the lines are compared sorted. The two
  // checks that follow pin what sorting hides: the closing line stays last and the lines of one
  // chip stay together.
  EXPECT_EQ(sorted(out_four), sorted(out_one));
  EXPECT_EQ(out_four.back(), out_one.back());
  EXPECT_TRUE(grouped_by_chip(rig, out_four)) << four.out;
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(four.err, "");
}

TEST(ScanPlanned, JsonWithFourJobsGivesTheSameChipLines) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "--changed" : "marked");
    RenderRig rig;
    add_mixed_chips(rig);
    if (changed) rendered_then_changed(rig);
    // Broken after rendered_then_changed has made its first render with a working plotter, and
    // before both compared runs, so that the two meet the same failures.
    rig.break_symbol_plotter();  // failures and their messages belong to the lines too
    const Snapshot start(rig);
    std::vector<std::string> args = {"scan", "--json"};
    if (changed) args.push_back("--changed");
    const auto one = rig.vellix(args);
    start.restore();
    args.insert(args.end(), {"-j", "4"});
    const auto four = rig.vellix(args);

    const auto docs_one = json_lines(one.out);
    const auto docs_four = json_lines(four.out);
    ASSERT_FALSE(docs_one.empty());
    ASSERT_FALSE(docs_four.empty());
    EXPECT_EQ(docs_one.back()["type"], "summary");
    // The summary must match as a whole and stay last; the chip lines before it may come in
    // another order, so they are compared sorted.
    EXPECT_EQ(docs_four.back(), docs_one.back());
    // All eight mixed chips are reported when the scan goes by markers, and the four that
    // rendered_then_changed touched when it goes by changes.
    EXPECT_EQ(docs_one.back()["chips"], changed ? 4 : 8);
    EXPECT_EQ(sorted(lines_of(four.out)), sorted(lines_of(one.out)));
  }
}

TEST(ScanPlanned, ChangedLeavesAChipAnotherProcessHolds) {
  RenderRig rig;
  rig.add_chip("A", {.sym = true, .fp = false, .step = false}, false);
  rig.add_chip("B", {.sym = true, .fp = false, .step = false}, false);
  const fs::path log = rig.lib().parent_path() / "plots.log";
  log_symbol_plots(rig, log);
  const std::string busy =
      "WARN: A: skipped: the chip is locked by another process (it stays pending)\n";
  {
    // The enclosing block sets how long A stays locked: its end destroys the holder, which frees
    // the chip for the last scan.
    HeldChip held(rig, "A");
    const auto text = rig.vellix({"scan", "--changed"});
    // A held chip is no failure: the run still ends 0, and the closing line counts B alone.
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_EQ(text.err, busy + "WARN: fp   skipped: no .kicad_mod\n"
                               "WARN: 3d   skipped: no .step\n");
    EXPECT_EQ(lines_of(text.out).back(), "OK: processed 1 changed chip(s)");
    EXPECT_FALSE(fs::exists(rig.chip("A") / "A-symbol.svg"));

    // In JSON the held chip has no line of its own: its WARN, and a count in the summary.
    edit_symbol(rig, "B");
    // The first scan left B fresh, so the edit just above is what gives this run a chip to render
    // beside the held one.
    const auto js = rig.vellix({"scan", "--changed", "--json", "-j", "2"});
    EXPECT_EQ(js.exit_code, 0);
    EXPECT_NE(js.err.find(busy), std::string::npos) << js.err;
    const auto docs = json_lines(js.out);
    // One line for B and one summary. A shows up as "busy":1 and is not part of "chips":1.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0]["mpn"], "B");
    EXPECT_EQ(docs[1], json::parse(R"({"busy":1,"chips":1,"failed":0,"schema":1,"type":"summary"})"));
  }
  // B was plotted once by each of the two scans, and A by neither while its lock was held.
  EXPECT_EQ(log_lines(log), (std::vector<std::string>{"vellix-sym-B", "vellix-sym-B"}));
  EXPECT_FALSE(fs::exists(rig.chip("A") / "A-symbol.svg"));
  // Free again: the next scan renders it.
  EXPECT_EQ(lines_of(rig.vellix({"scan", "--changed"}).out).back(),
            "OK: processed 1 changed chip(s)");
  EXPECT_TRUE(fs::exists(rig.chip("A") / "A-symbol.svg"));
}

TEST(ScanPlanned, ChangedChipRenderedElsewhereAfterTheListingIsLeftAlone) {
  RenderRig rig;
  rig.add_chip("A", {.sym = true, .fp = false, .step = false}, false);
  rig.add_chip("B", {.sym = true, .fp = false, .step = false}, false);
  // The plotter script below adds a line here for each plot. It drops the extension and the part
  // after the last hyphen, so vellix-sym-A-x.kicad_sch is logged as vellix-sym-A. The nested
  // render of B uses the same script but does not match the A pattern, so it starts no further
  // render.
  const fs::path log = rig.lib().parent_path() / "plots.log";
  // While this scan plots A, another vellix renders B, which the scan has listed already.
  write_script(rig.bin() / "service-quorral",
               "n=$(basename \"$4\" .kicad_sch)\necho \"${n%-*}\" >> '" + log.string() + "'\n" +
                   "case \"${4##*/}\" in vellix-sym-A-*) '" + VELLIX_BINARY + "' once B >/dev/null 2>&1 ;; esac\n" +
                   "cat '" + (rig.bin().parent_path() / "sheet.svg").string() + "' > \"$6\"\n");
  const auto r = rig.vellix({"scan", "--changed"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{"OK: sym  → " + rig.in_chip("A", "A-symbol.svg"),
                                      "OK: manifest → " + rig.in_chip("A", "A-thumbs.json"),
                                      "OK: processed 1 changed chip(s)"}));
  // B's single entry comes from the nested render; a second one would mean that the scan had
  // plotted it again.
  EXPECT_EQ(log_lines(log), (std::vector<std::string>{"vellix-sym-A", "vellix-sym-B"}));
  EXPECT_TRUE(fs::exists(rig.chip("B") / "B-symbol.svg"));
}

// A listed chip whose marker goes while the scan runs: gone by another
// render, the chip is named and left alone; gone by any other hand (a
// person, a downloader), the chip is still rendered.
TEST(ScanPlanned, MarkedChipUnmarkedAfterTheListingIsRenderedOrNamed) {
  struct Case {
    const char* name;
    std::string meanwhile;  // run while A is plotted
    std::string err;
    std::string closing;
  };
  // Made before the cases, because their commands and expected texts are built from this rig's
  // paths.
  RenderRig rig;
  const std::vector<Case> cases = {
      {"unmarked by hand", "rm -f '" + rig.in_chip("B", ".thumb-pending") + "'", "",
       "OK: processed 2 pending chip(s)"},
      {"rendered by another vellix",
       "'" + std::string(VELLIX_BINARY) + "' once B >/dev/null 2>&1",
       "WARN: B: skipped: another process rendered it after this scan listed it\n",
       "OK: processed 1 pending chip(s)"},
  };
  for (const Case& c : cases) {
    // The same rig serves both cases, so its library is emptied between them instead of making a
    // new one with other paths.
    fs::remove_all(rig.lib());
    fs::create_directories(rig.lib());
    rig.add_chip("A", {}, true);
    rig.add_chip("B", {}, true);
    const fs::path log = rig.lib().parent_path() / "plots.log";
    // The script appends, so plots logged by the case before would otherwise be counted in this
    // one.
    fs::remove(log);
    // Plotting A runs the case's command in the middle of the scan, when B is listed but not yet
    // reached.
    write_script(rig.bin() / "service-quorral",
                 "n=$(basename \"$4\" .kicad_sch)\necho \"${n%-*}\" >> '" + log.string() + "'\n" +
                     "case \"${4##*/}\" in vellix-sym-A-*) " + c.meanwhile + " ;; esac\n" +
                     "cat '" + (rig.bin().parent_path() / "sheet.svg").string() + "' > \"$6\"\n");
    const auto r = rig.vellix({"scan"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(lines_of(r.out).back(), c.closing) << c.name;
    // B plotted once: by this scan, or by the other render.
    EXPECT_EQ(log_lines(log), (std::vector<std::string>{"vellix-sym-A", "vellix-sym-B"})) << c.name;
    EXPECT_TRUE(fs::exists(rig.chip("B") / "B-symbol.svg")) << c.name;
  }
}

TEST(ScanPlanned, ChangedShardsTogetherRenderEveryChangedChipOnce) {
  RenderRig rig;
  std::vector<std::string> all;
  std::vector<std::string> changed;
  for (int i = 0; i < 12; ++i) {
    const std::string mpn = "CHIP" + std::to_string(i);
    rig.add_chip(mpn, {.sym = true, .fp = false, .step = false}, false);
    all.push_back(mpn);
  }
  // Renders all twelve chips so that the edits below are the only work left. The six with even
  // numbers are edited.
  ASSERT_EQ(rig.vellix({"scan", "--changed"}).exit_code, 0);
  for (int i = 0; i < 12; i += 2) {
    edit_symbol(rig, all[i]);
    changed.push_back("vellix-sym-" + all[i]);
  }
  const fs::path log = rig.lib().parent_path() / "plots.log";
  // Switched on after the first render, so the log starts empty and holds plots of the edited
  // chips alone.
  log_symbol_plots(rig, log);

  // Dry runs list each changed chip in exactly one shard and take no lock.
  std::vector<std::string> listed;
  for (int k = 0; k < 3; ++k) {
    const auto dry = rig.vellix({"scan", "--changed", "--dry-run", "--shard", std::to_string(k) + "/3"});
    auto lines = lines_of(dry.out);
    // Drops the closing line, which names no chip.
    lines.pop_back();
    // The chip's name is the text before the first space; the prefix gives it the form used in the
    // log, so that both can be compared with the same list.
    for (const auto& line : lines) listed.push_back("vellix-sym-" + line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(sorted(listed), sorted(changed));
  EXPECT_TRUE(log_lines(log).empty());

  std::size_t total = 0;
  for (int k = 0; k < 3; ++k) {
    const auto r = rig.vellix({"scan", "--changed", "-j", "2", "--shard", std::to_string(k) + "/3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The log grows across the shards, so a shard has done something only if the total rises
    // during its run.
    const auto before = total;
    total = log_lines(log).size();
    EXPECT_GT(total, before) << "shard " << k << " rendered nothing";
  }
  // Equal lists mean that no chip was missed and none was rendered by two shards.
  EXPECT_EQ(log_lines(log), sorted(changed));
  EXPECT_EQ(rig.vellix({"scan", "--changed"}).out, "OK: every chip is fresh — nothing to do\n");
}

TEST(ScanPlanned, StrictEndsThreeWhenAChangedKindFails) {
  for (const char* jobs : {"1", "3"}) {
    for (const bool as_json : {false, true}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs + (as_json ? " --json" : ""));
      RenderRig rig;
      rig.add_chip("A");
      rig.add_chip("B", {.sym = true, .fp = true, .step = false});
      std::vector<std::string> args = {"scan", "--changed", "-j", jobs};
      // Has to go in before --strict, which must stay the last argument for pop_back() to remove
      // it.
      if (as_json) args.push_back("--json");
      // A kind without its source is no failure.
      args.push_back("--strict");
      EXPECT_EQ(rig.vellix(args).exit_code, 0);
      args.pop_back();
      edit_symbol(rig, "A");
      // The first run needed a working plotter to leave both chips fresh; from here on the edited
      // A is the only work, and it fails.
      rig.break_symbol_plotter();
      // Without --strict the same failure ends 0. A must still count as changed afterwards, or the
      // strict run below would find nothing to fail on.
      EXPECT_EQ(rig.vellix(args).exit_code, 0);
      args.push_back("--strict");
      const auto strict = rig.vellix(args);
      EXPECT_EQ(strict.exit_code, 3);
      if (as_json) {
        EXPECT_EQ(json_lines(strict.out).back(),
                  json::parse(R"({"chips":1,"failed":1,"schema":1,"type":"summary"})"));
      }
    }
  }
}

TEST(ScanPlanned, CtrlCEndsAChangedRunWith130AndASummary) {
  RenderRig rig;
  for (const char* mpn : {"A", "B", "C"}) {
    rig.add_chip(mpn, {.sym = true, .fp = false, .step = false}, false);
  }
  // Plotting B interrupts vellix, as Ctrl-C would; B itself still finishes.
  write_script(rig.bin() / "service-quorral",
               "case \"${4##*/}\" in vellix-sym-B-*) kill -INT $PPID; sleep 0.3 ;; esac\n"
               "cat '" + (rig.bin().parent_path() / "sheet.svg").string() + "' > \"$6\"\n");
  // No -j here, so the chips go one after another and the signal arrives with A done, B in the
  // plotter and C not begun. The pause in the script keeps B in progress while vellix takes the
  // signal.
  const auto r = rig.vellix({"scan", "--changed", "--json"});
  // 128 plus 2, the number of SIGINT, as shells report it.
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_FALSE(fs::exists(rig.chip("C") / "C-symbol.svg"));
  EXPECT_NE(r.err.find("WARN: interrupted: 2 of 3 changed chip(s) processed"), std::string::npos)
      << r.err;
  // The summary still closes the output of an interrupted run, with the two finished chips counted
  // and "interrupted" added.
  EXPECT_EQ(json_lines(r.out).back(),
            json::parse(R"({"chips":2,"failed":0,"interrupted":true,"schema":1,"type":"summary"})"));
}

}  // namespace
}  // namespace vellix::testing
