/*
 * Runs vellix as a separate process on private libraries and checks what parallel, sharded, locked
 * or interrupted work could change: which chips render, how often, and what is printed. Much of
 * the evidence comes from outside the program, as the symbol plotter script appends to a log,
 * other processes hold .thumb-lock files with flock, and the library's files are compared between
 * runs. A test that holds a lock waits for a sign that it is held before it starts vellix, and
 * joins its holder before the rig is torn down.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// The one-at-a-time scan sets the standard, and the scan with four jobs must leave the same files
// and print the same lines in any order of chips.
TEST(ScanJobs, SameFilesAndSameLinesAsOneAtATime) {
  RenderRig rig;
  add_mixed_chips(rig);
  const auto one = rig.vellix({"scan"});
  const auto files_one = library_files(rig);
  // The first scan used up the markers, and without new ones the second would find nothing to do.
  mark_all_pending(rig);
  const auto four = rig.vellix({"scan", "--jobs", "4"});
  const auto files_four = library_files(rig);

  EXPECT_EQ(one.exit_code, 0);
  EXPECT_EQ(four.exit_code, 0);
  EXPECT_EQ(files_four, files_one);

  const auto out_one = lines_of(one.out);
  const auto out_four = lines_of(four.out);
  EXPECT_EQ(sorted(out_four), sorted(out_one));
  ASSERT_FALSE(out_four.empty());
  // The count closes the output whichever chip finishes last.
  EXPECT_EQ(out_four.back(), "OK: processed 8 pending chip(s)");
  EXPECT_TRUE(grouped_by_chip(rig, out_four)) << four.out;

  // The same warnings, each naming its chip.
  EXPECT_EQ(sorted(lines_of(four.err)),
            sorted({"WARN: G7: 3d   skipped: no .step", "WARN: H8: sym  skipped: no .kicad_sym"}));
  // With one job the warnings leave out the chip's name, so each list is checked against its own
  // text and not against the other.
  EXPECT_EQ(sorted(lines_of(one.err)),
            sorted({"WARN: 3d   skipped: no .step", "WARN: sym  skipped: no .kicad_sym"}));
  // Two scans, six views a model and seven chips with a model, since G7 has none: 84 submits.
  EXPECT_EQ(rig.service().submits(), 2 * 6 * 7);
}

TEST(ScanJobs, OutsideProgramsOutputShowsWithAFailedKindOrVerbose) {
  RenderRig rig;
  // Both chips' plots print the same notes and only BAD's then fails, so a difference in what the
  // scan shows comes from the failure alone.
  for (const char* mpn : {"GOOD", "BAD"}) rig.add_chip(mpn, {}, true);
  write_script(rig.bin() / "service-quorral",
               "echo \"plotting $4\"\necho 'plotter note' >&2\n"
               "case \"${4##*/}\" in vellix-sym-BAD-*) exit 1 ;; esac\n"
               "cat '" + (rig.bin().parent_path() / "sheet.svg").string() + "' > \"$6\"\n");

  const auto quiet = rig.vellix({"scan", "-j", "2"});
  EXPECT_EQ(quiet.out.find("vellix-sym-GOOD"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("/vellix-sym-BAD"), std::string::npos) << quiet.out;
  // Both plots wrote the note, but it appears once: the output of GOOD's plot is held back.
  EXPECT_EQ(lines_of(quiet.err),
            (std::vector<std::string>{"plotter note",
                                      "WARN: BAD: sym  failed: service-quorral sch export svg "
                                      "failed for BAD"}));

  mark_all_pending(rig);
  const auto verbose = rig.vellix({"scan", "-j", "2", "--verbose"});
  EXPECT_NE(verbose.out.find("/vellix-sym-GOOD"), std::string::npos) << verbose.out;
  // A note from each chip and BAD's warning.
  EXPECT_EQ(lines_of(verbose.err).size(), 3u) << verbose.err;
  EXPECT_TRUE(grouped_by_chip(rig, lines_of(verbose.out))) << verbose.out;
}

TEST(ScanJobs, TwoScansAtOnceRenderEachChipOnce) {
  RenderRig rig;
  for (const char* mpn : {"A", "B", "C", "D", "E", "F"}) rig.add_chip(mpn, {}, true);
  const fs::path log = rig.lib().parent_path() / "plots.log";
  // The pause keeps each chip busy long enough for the two scans to overlap.
  log_symbol_plots(rig, log, "0.2");

  ProgramResult first;
  ProgramResult second;
  // The thread writes `first`, so nothing may read it before the join.
  std::thread other([&] { first = rig.vellix({"scan", "-j", "2"}); });
  second = rig.vellix({"scan", "-j", "2"});
  other.join();

  EXPECT_EQ(first.exit_code, 0);
  // Passing over a chip that the other scan holds is not a failure.
  EXPECT_EQ(second.exit_code, 0);
  // Each chip plotted exactly once; one scan skipped what the other held.
  EXPECT_EQ(log_lines(log), sorted({"vellix-sym-A", "vellix-sym-B", "vellix-sym-C",
                                    "vellix-sym-D", "vellix-sym-E", "vellix-sym-F"}));
  // Every chip complete, and no hidden entry remains but the render state
  // and the lock file.
  for (const char* mpn : {"A", "B", "C", "D", "E", "F"}) {
    EXPECT_TRUE(fs::exists(rig.chip(mpn) / (std::string(mpn) + "-3d-iso.png")));
    for (const auto& e : fs::directory_iterator(rig.chip(mpn))) {
      if (e.path().filename() == ".thumb-state.json" || e.path().filename() == ".thumb-lock") {
        continue;
      }
      // A marker left behind would fail here as well, so each chip's marker must have been cleared
      // by one of the scans.
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
  }
}

// Chips plotted at the same time each get a scratch directory of their own,
// and none is left in the temporary directory afterwards.
TEST(ScanJobs, SymbolsPlottedAtOnceShareNoScratchDirectory) {
  RenderRig rig;
  const std::vector<std::string> mpns = {"A", "B", "C", "D"};
  // With the symbol as the only source, the scratch directory can hold nothing from the other
  // kinds.
  for (const auto& mpn : mpns) rig.add_chip(mpn, {.sym = true, .fp = false, .step = false}, true);
  const fs::path log = rig.lib().parent_path() / "plots.log";
  // Each plot notes its directory and what that holds, then waits while
  // the others start.
  write_script(rig.bin() / "service-quorral",
               "d=$(dirname \"$4\")\n"
               "[ \"$d\" = \"$(dirname \"$6\")\" ] || d=split\n"
               "echo \"$d $(ls \"$d\" | sed 's/-[0-9]*[.]kicad_sch$//' | tr '\\n' ' ')\" >> '" +
                   log.string() + "'\n"
               "sleep 0.3\n"
               "cat '" + (rig.bin().parent_path() / "sheet.svg").string() + "' > \"$6\"\n");

  const auto r = rig.vellix({"scan", "-j", "4"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), mpns.size()) << read_file(log);
  std::vector<std::string> dirs;
  std::vector<std::string> held;
  for (const auto& line : lines) {
    // A line is the directory, a blank, then the names in it, each with its number and suffix cut
    // off and a blank after it. The split is at the first blank, so the scratch path must contain
    // none.
    const auto space = line.find(' ');
    dirs.push_back(line.substr(0, space));
    held.push_back(line.substr(space + 1));
  }
  // Each directory held its own chip's wrapper and nothing else.
  EXPECT_EQ(sorted(held),
            sorted({"vellix-sym-A ", "vellix-sym-B ", "vellix-sym-C ", "vellix-sym-D "}));
  // Sorting brings equal directories together, where adjacent_find would see them. Reaching the
  // end means that all four differ.
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(std::adjacent_find(dirs.begin(), dirs.end()), dirs.end()) << read_file(log);
  for (const auto& d : dirs) {
    // When the wrapper and the picture lie in different directories the script logs `split`, which
    // has no parent path and fails here.
    EXPECT_EQ(fs::path(d).parent_path(), rig.lib().parent_path() / "scratch");
  }
  EXPECT_TRUE(fs::is_empty(rig.lib().parent_path() / "scratch"));
}

TEST(ScanJobs, ChipHeldElsewhereIsSkippedAndStaysPending) {
  RenderRig rig;
  rig.add_chip("A", {.sym = true, .fp = false, .step = false}, true);
  rig.add_chip("B", {.sym = true, .fp = false, .step = false}, true);
  const fs::path log = rig.lib().parent_path() / "plots.log";
  log_symbol_plots(rig, log);
  // flock on the chip's lock file, as another vellix would hold it.
  RunOptions holder = rig.options();
  // The command that flock runs makes this file, so it appears only once the lock is held.
  // Starting the scan earlier could let it take chip A first.
  const fs::path ready = rig.lib().parent_path() / "held";
  std::thread hold([&] {
    run_program("/usr/bin/flock",
                {(rig.chip("A") / ".thumb-lock").string(), "-c", "touch '" + ready.string() + "'; sleep 2"}, holder);
  });
  while (!fs::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto r = rig.vellix({"scan"});
  hold.join();
  EXPECT_EQ(r.exit_code, 0);
  // A is passed over as a whole, with no lines for its missing sources. The other two warnings are
  // B's.
  EXPECT_EQ(r.err, "WARN: A: skipped: the chip is locked by another process (it stays pending)\n"
                   "WARN: fp   skipped: no .kicad_mod\n"
                   "WARN: 3d   skipped: no .step\n");
  EXPECT_EQ(log_lines(log), std::vector<std::string>{"vellix-sym-B"});
  EXPECT_TRUE(fs::exists(rig.chip("A") / ".thumb-pending"));
}

TEST(ScanJobs, OnceWaitsForTheChipsLock) {
  RenderRig rig;
  rig.add_chip("A", {}, true);
  const fs::path log = rig.lib().parent_path() / "plots.log";
  log_symbol_plots(rig, log);
  const fs::path ready = rig.lib().parent_path() / "held";
  std::thread hold([&] {
    // The holder logs `released` as its last act under the lock, in the same file as the plots, so
    // the order of the lines shows whether `once` waited.
    run_program("/usr/bin/flock",
                {(rig.chip("A") / ".thumb-lock").string(), "-c",
                 "touch '" + ready.string() + "'; sleep 1; echo released >> '" + log.string() + "'"},
                rig.options());
  });
  while (!fs::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto r = rig.vellix({"once", "A"});
  hold.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Read unsorted, unlike log_lines, because the order is the point here.
  EXPECT_EQ(lines_of(read_file(log)), (std::vector<std::string>{"released", "vellix-sym-A"}));
}

// Held past --wait, the chip is given up with a line saying what was waited
// for, both at once and at the end; nothing renders.
TEST(ScanJobs, OnceAndRerenderWaitNoLongerThanAsked) {
  RenderRig rig;
  rig.add_chip("A", {}, true);
  const fs::path log = rig.lib().parent_path() / "plots.log";
  log_symbol_plots(rig, log);
  const fs::path ready = rig.lib().parent_path() / "held";
  // The lock is held until this file appears, and so outlasts all the cases however long they
  // take.
  const fs::path release = rig.lib().parent_path() / "release";
  std::thread hold([&] {
    run_program("/usr/bin/flock",
                {(rig.chip("A") / ".thumb-lock").string(), "-c",
                 "touch '" + ready.string() + "'; while [ ! -e '" + release.string() +
                     "' ]; do sleep 0.05; done"},
                rig.options());
  });
  while (!fs::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string why =
      "the chip is locked (another process holds A/.thumb-lock, most likely a vellix render of it)";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A wait of 0 gives up at once and prints no line about waiting. With --json the messages still
  // go to standard error as plain text.
  const std::vector<Case> cases = {
      {{"once", "A", "--wait", "1"},
       "WARN: A: " + why + "; waiting up to 1 s (--wait)\n"
       "ERROR: once failed for A: " + why + " after 1 s; nothing rendered\n"},
      {{"rerender", "A", "--kind", "sym", "--wait", "1", "--json"},
       "WARN: A: " + why + "; waiting up to 1 s (--wait)\n"
       "ERROR: rerender failed: " + why + " after 1 s; nothing rendered\n"},
      {{"once", "A", "--wait", "0"}, "ERROR: once failed for A: " + why + " after 0 s; nothing rendered\n"},
  };
  for (const Case& c : cases) {
    const auto r = rig.vellix(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0] << r.err;
    // Leaves out a hint that may follow the message. Without one, find gives npos and substr keeps
    // the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find("Hint:")), c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  const auto bad = rig.vellix({"once", "A", "--wait", "soon"});
  // A wait that is no number is a usage error, 2, and differs from the 1 of a lock that stayed
  // held.
  EXPECT_EQ(bad.exit_code, 2) << bad.err;
  // The holder loops until it sees this file, so the join below would never return without it.
  write_file(release, "");
  hold.join();
  // The plotter script creates the log, so its absence shows that no plot started.
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(fs::exists(rig.chip("A") / ".thumb-pending"));
}

// A reader of the library (another user, without write access to it) can
// neither make nor open the lock file, so it cannot hold a chip up. Needs
// root, to be two users.
TEST(ScanJobs, AReaderCannotHoldAChip) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  RenderRig rig;
  rig.add_chip("A", {.sym = true, .fp = false, .step = false}, true);
  rig.add_chip("B", {.sym = true, .fp = false, .step = false}, true);
  // A has no lock file yet and B now has one, so the reader tries both to create one and to open
  // one.
  ASSERT_EQ(rig.vellix({"rerender", "B", "--kind", "sym"}).exit_code, 0);  // B's lock file made
  write_file(rig.chip("B") / ".thumb-pending", "");
  const fs::path log = rig.lib().parent_path() / "plots.log";
  // Put in place after B's first plot, so the log counts only the plots from here on.
  log_symbol_plots(rig, log);
  // Others may now enter and read these directories but not write to them. If one were closed to
  // the reader, it would fail for a reason this test is not about.
  for (const fs::path& p : {rig.lib().parent_path(), rig.lib(), rig.chip("A"), rig.chip("B")}) {
    ::chmod(p.c_str(), 0755);
  }
  // The child sends its one-byte result through `ready`, then stays alive on `release` until the
  // parent closes the writing end.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // Made before the fork: the child of a threaded process only makes system calls.
  const std::vector<std::string> dirs = {rig.chip("A"), rig.chip("B")};
  const std::vector<std::string> locks = {rig.chip("A") / ".thumb-lock",
                                          rig.chip("B") / ".thumb-lock"};
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // nobody: locks what a reader can open, and tries the lock files.
    ::close(release[1]);  // so that the parent's close ends the wait below
    // The group goes first, since the process may no longer change it once it has given up root.
    // On failure the child ends without sending a byte, and the parent's read then returns 0 and
    // fails the test.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
    // Counts 1 for a locked directory and 10 for a locked lock file. Both directories and no lock
    // file make 2, while a single lock file on top would make 12, a different character.
    int held = 0;
    for (int i = 0; i < 2; ++i) {
      const int d = ::open(dirs[i].c_str(), O_RDONLY | O_DIRECTORY);
      if (d >= 0 && ::flock(d, LOCK_EX | LOCK_NB) == 0) ++held;
      const int f = ::open(locks[i].c_str(), O_RDONLY | O_CREAT, 0644);
      if (f >= 0 && ::flock(f, LOCK_EX | LOCK_NB) == 0) held += 10;
    }
    const char c = static_cast<char>('0' + held);
    (void)::write(ready[1], &c, 1);
    // Blocks with the descriptors still open, and so with the locks still held, until the parent
    // closes its end.
    char x;
    (void)::read(release[0], &x, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, '2');  // both directories, neither lock file
  // Both runs happen while the reader holds the two directories, so a vellix that locked the
  // directory itself would be held up here.
  const auto scan = rig.vellix({"scan", "-j", "2"});
  const auto once = rig.vellix({"rerender", "A", "--kind", "sym", "--wait", "1"});
  ::close(release[1]);
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_EQ(scan.err.find("locked"), std::string::npos) << scan.err;
  EXPECT_EQ(lines_of(scan.out).back(), "OK: processed 2 pending chip(s)");
  EXPECT_EQ(once.exit_code, 0) << once.err;
  // A is plotted by the scan and again by the rerender, B by the scan alone.
  EXPECT_EQ(log_lines(log), (std::vector<std::string>{"vellix-sym-A", "vellix-sym-A", "vellix-sym-B"}));
}

TEST(ScanShard, ShardsTogetherCoverEveryPendingChipOnce) {
  RenderRig rig;
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string mpn = "CHIP" + std::to_string(i);
    // CHIP5 has no marker, so no shard may render it, which leaves eleven chips to share out.
    rig.add_chip(mpn, {.sym = true, .fp = false, .step = false}, i != 5);
    if (i != 5) expected.push_back("vellix-sym-" + mpn);
  }
  const fs::path log = rig.lib().parent_path() / "plots.log";
  log_symbol_plots(rig, log);
  std::size_t total = 0;
  for (int k = 0; k < 3; ++k) {
    const auto r = rig.vellix({"scan", "--shard", std::to_string(k) + "/3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto before = total;
    // The log grows across the shards, so the increase is what this shard rendered.
    total = log_lines(log).size();
    // Holds only while these names leave no shard empty, so check it again after changing their
    // number or form.
    EXPECT_GT(total, before) << "shard " << k << " rendered nothing";
  }
  // A chip rendered by two shards would be in the log twice and break the equality.
  EXPECT_EQ(log_lines(log), sorted(expected));
}

// The README's line that starts with `start`, or its `command:` line's shell text.
std::string readme_command(const std::string& start) {
  for (const auto& line : lines_of(read_file(fs::path(VELLIX_SOURCE_DIR) / "README.md"))) {
    // Tried before the search below, so a `command:` line that starts at the margin comes back
    // whole, without being unpacked.
    if (line.rfind(start, 0) == 0) return line;
    const std::string k8s = "command: [\"sh\", \"-c\", \"";
    if (start == "command:" && line.find(k8s) != std::string::npos) {
      std::string text = line.substr(line.find(k8s) + k8s.size());
      // The last quote and bracket close the array, so any inside the command are kept.
      text = text.substr(0, text.rfind("\"]"));
      std::string unescaped;
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the backslash and keeps the character after it, so \"$X\" becomes "$X". A
        // backslash at the very end has nothing to escape and stays.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        unescaped.push_back(text[i]);
      }
      return unescaped;
    }
  }
  // No match gives an empty string, which fails the callers' comparison.
  return "";
}

// The two scheduler examples of the README, as written there.
TEST(ScanShard, ReadmeSchedulerExamples) {
  for (const bool gnu_parallel : {false, true}) {
    SCOPED_TRACE(gnu_parallel ? "GNU parallel" : "Kubernetes Indexed Job");
    // The skip leaves the whole test, not just this round. The Kubernetes example comes first in
    // the loop and has run by then.
    if (gnu_parallel && !fs::exists("/usr/bin/parallel")) GTEST_SKIP() << "GNU parallel not installed";
    RenderRig rig;
    std::vector<std::string> expected;
    for (int i = 0; i < 9; ++i) {
      const std::string mpn = "U" + std::to_string(i);
      rig.add_chip(mpn, {.sym = true, .fp = false, .step = false}, true);
      expected.push_back("vellix-sym-" + mpn);
    }
    const fs::path log = rig.lib().parent_path() / "plots.log";
    log_symbol_plots(rig, log);
    RunOptions o = rig.options();
    // The README calls plain `vellix`, so the directory of the tested binary goes in front of the
    // rig's path.
    o.env["PATH"] = fs::path(VELLIX_BINARY).parent_path().string() + ":" + *o.env["PATH"];
    if (gnu_parallel) {
      const std::string command = readme_command("parallel ");
      // Compared word for word before it runs, so an edit to the README's example has to be made
      // here too.
      ASSERT_EQ(command, "parallel --jobs 4 vellix scan --shard {}/4 ::: 0 1 2 3");
      // GNU parallel keeps files of its own under HOME, and this keeps them inside the rig.
      o.env["HOME"] = (rig.lib().parent_path() / "scratch").string();
      const auto r = run_program("/bin/sh", {"-c", command}, o);
      EXPECT_EQ(r.exit_code, 0) << r.err;
    } else {
      const std::string command = readme_command("command:");
      ASSERT_EQ(command, "vellix scan --jobs 4 --shard \"$JOB_COMPLETION_INDEX/3\"");
      for (int index = 0; index < 3; ++index) {
        // Stands in for Kubernetes, which gives each pod of an indexed job its own number, counted
        // from 0.
        o.env["JOB_COMPLETION_INDEX"] = std::to_string(index);
        const auto r = run_program("/bin/sh", {"-c", command}, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
      }
    }
    EXPECT_EQ(log_lines(log), sorted(expected));
  }
}

TEST(ScanOptions, BadValuesAreUsageErrors) {
  RenderRig rig;
  rig.add_chip("A", {}, true);
  // Job counts of 0 and 65 are both refused. Shards count from 0, so 3/3 is one past the last of
  // three.
  const std::vector<std::vector<std::string>> cases = {
      {"--jobs", "0"},   {"--jobs", "65"},   {"-j", "x"},        {"--jobs", "-1"},
      {"--shard", "3/3"}, {"--shard", "1"},  {"--shard", "a/2"}, {"--shard", "0/0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"scan"};
    args.insert(args.end(), c.begin(), c.end());
    const auto r = rig.vellix(args);
    EXPECT_EQ(r.exit_code, 2) << c[0] << " " << c[1];
    // The message uses the long name even when the short option was given.
    EXPECT_NE(r.err.find(c[0] == "-j" ? "--jobs" : c[0]), std::string::npos) << r.err;
  }
  // A usage error stops the run before any chip is touched.
  EXPECT_TRUE(fs::exists(rig.chip("A") / ".thumb-pending"));
}

// A missing source is a skip and not a failure, so it ends with 0 even under --strict. Only a kind
// that was tried and failed turns the status to 3.
TEST(ScanStrict, StatusThreeOnlyWhenAKindFailed) {
  struct Case {
    const char* what;
    Sources sources;
    bool broken_plotter;
    int plain;
    int strict;
  };
  const Case cases[] = {
      {"complete", {}, false, 0, 0},
      {"missing source", {.sym = true, .fp = true, .step = false}, false, 0, 0},
      {"failed kind", {}, true, 0, 3},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.what) + ", --jobs " + jobs);
      RenderRig rig;
      rig.add_chip("A", {}, true);
      rig.add_chip("B", c.sources, true);
      // Both chips share the one script, so A's symbol fails here too.
      if (c.broken_plotter) rig.break_symbol_plotter();
      EXPECT_EQ(rig.vellix({"scan", "-j", jobs}).exit_code, c.plain);
      // Gives the strict scan the same chips to render, for with nothing pending no kind could
      // fail.
      mark_all_pending(rig);
      EXPECT_EQ(rig.vellix({"scan", "-j", jobs, "--strict"}).exit_code, c.strict);
    }
  }
}

TEST(ScanTerminal, StatusLineAndSummaryOnlyOnATerminal) {
  RenderRig rig;
  add_mixed_chips(rig);
  rig.break_symbol_plotter();

  RunOptions tty = rig.options();
  tty.stdout_is_tty = true;
  tty.env["TERM"] = "xterm";
  // Left without a value, because the coloured form of the line is expected below.
  tty.env["NO_COLOR"] = std::nullopt;
  const auto live = run_vellix({"scan"}, tty);
  EXPECT_EQ(live.exit_code, 0);
  // Zero of eight: the line is drawn before any chip is done.
  EXPECT_NE(live.out.find("\r\x1b[2m[0/8]"), std::string::npos) << live.out;
  // Drawn in place and wiped before anything else is printed and at the end.
  const auto last_status = live.out.rfind(" elapsed");
  const auto last_wipe = live.out.rfind("\r\x1b[K");
  ASSERT_NE(last_status, std::string::npos);
  ASSERT_NE(last_wipe, std::string::npos);
  // The last wipe comes after the last drawing, so no status line is left on the screen.
  EXPECT_GT(last_wipe, last_status);
  EXPECT_NE(live.out.find("Summary: 8 of 8 chip(s) rendered in "), std::string::npos) << live.out;
  // The broken plotter fails every chip with a symbol. H8 has none, so it is missing from the
  // list.
  EXPECT_NE(live.out.find("  with failures:  7  (A1, B2, C3, D4, E5, F6, G7)"), std::string::npos)
      << live.out;
  // G7's model and H8's symbol.
  EXPECT_NE(live.out.find("  kinds skipped:  2 (missing sources)"), std::string::npos);

  // NO_COLOR: the line is still drawn, without colour; TERM=dumb: no line, still the summary.
  tty.env["NO_COLOR"] = "1";
  mark_all_pending(rig);
  const auto plain = run_vellix({"scan"}, tty);
  // Here the bracket follows the carriage return directly, with no colour code between them.
  EXPECT_NE(plain.out.find("\r[0/8]"), std::string::npos) << plain.out;
  tty.env["NO_COLOR"] = std::nullopt;
  tty.env["TERM"] = "dumb";
  mark_all_pending(rig);
  const auto dumb = run_vellix({"scan"}, tty);
  EXPECT_EQ(dumb.out.find('\r' + std::string("[")), std::string::npos) << dumb.out;
  EXPECT_EQ(dumb.out.find("\x1b[K"), std::string::npos) << dumb.out;
  EXPECT_NE(dumb.out.find("Summary: "), std::string::npos);

  // Piped: today's lines, nothing more.
  mark_all_pending(rig);
  // The rig's own options do not ask for a terminal, so this run writes to a pipe.
  const auto piped = rig.vellix({"scan"});
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  EXPECT_EQ(piped.out.find("Summary"), std::string::npos);
  EXPECT_EQ(piped.out.find("elapsed"), std::string::npos);
  EXPECT_EQ(lines_of(piped.err).size(), 9u) << piped.err;  // 7 failed, 2 skipped; no names
  EXPECT_EQ(piped.err.find("A1:"), std::string::npos);
}

// The three chips run one after another, so when the signal comes A is done, B is being plotted
// and C has not begun. That gives 2 of 3.
TEST(ScanInterrupt, StopsStartingChipsAndEndsWith130) {
  for (const bool tty : {false, true}) {
    SCOPED_TRACE(tty ? "terminal" : "pipe");
    RenderRig rig;
    for (const char* mpn : {"A", "B", "C"}) {
      rig.add_chip(mpn, {.sym = true, .fp = false, .step = false}, true);
    }
    // Plotting B interrupts vellix, as Ctrl-C would; B itself still finishes.
    write_script(rig.bin() / "service-quorral",
                 "case \"${4##*/}\" in vellix-sym-B-*) kill -INT $PPID; sleep 0.3 ;; esac\n"
                 "cat '" + (rig.bin().parent_path() / "sheet.svg").string() + "' > \"$6\"\n");
    RunOptions o = rig.options();
    o.stdout_is_tty = tty;
    const auto r = run_vellix({"scan"}, o);
    // The shell's convention for a program ended by SIGINT: 128 plus the signal's number, 2.
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    EXPECT_TRUE(fs::exists(rig.chip("B") / "B-symbol.svg"));
    EXPECT_FALSE(fs::exists(rig.chip("C") / "C-symbol.svg"));
    // A chip that was not reached keeps its marker, so the next scan takes it up.
    EXPECT_TRUE(fs::exists(rig.chip("C") / ".thumb-pending"));
    EXPECT_NE(r.err.find("WARN: interrupted: 2 of 3 pending chip(s) processed"), std::string::npos)
        << r.err;
    // Checks both ways: the summary must appear on a terminal and must not appear in a pipe.
    EXPECT_EQ(r.out.find("Interrupted: 2 of 3") != std::string::npos, tty) << r.out;
  }
}

}  // namespace
}  // namespace vellix::testing
