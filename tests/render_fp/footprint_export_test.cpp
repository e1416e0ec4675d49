/*
 * Runs render_footprint against a shell script that stands in for kicad-cli, so the whole export
 * path is exercised without the real tool. A rig builds a chip directory, a PATH and a TMPDIR
 * inside one temporary tree; the script notes its arguments and the staged files in a log
 * directory, and the tests compare that log, the finished thumbnail and the leftover scratch
 * directories with what they expect. A replacement readdir, steered by a global plan, injects
 * listing errors into the output directory. Expected paths are looked up after the render, because
 * the scratch directory names are not known before it.
 */
#include "render_fp/footprint_export.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chip/layout.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vellix::render_fp;
using vellix::chip::ChipDir;
using vellix::testing::EnvGuard;
using vellix::testing::lines_of;
using vellix::testing::read_file;
using vellix::testing::TempDir;
using vellix::testing::write_file;
using vellix::testing::write_script;

namespace {

// The staged copy is compared with this text byte for byte, so the export must hand kicad-cli the
// file unchanged.
const std::string footprint_text =
    "(footprint \"SOIC-8\" (layer \"F.Cu\")\n"
    "  (pad \"1\" smd rect (at -2.7 -1.905) (size 1.55 0.6) (layers \"F.Cu\"))\n"
    ")\n";

// What kicad-cli's footprint export looks like: a white page, stroked text.
const std::string exported_svg =
    "<?xml version=\"1.0\" standalone=\"no\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10mm\" height=\"8mm\" "
    "viewBox=\"-5 -4 10 8\">\n"
    "<title>exported</title>\n"
    "<rect x=\"-5\" y=\"-4\" width=\"10\" height=\"8\" fill=\"#FFFFFF\"/>\n"
    "<g class=\"stroked-text\"><path d=\"M0 0 L1 1\"/></g>\n"
    "<path id=\"from-kicad\" d=\"M-2.7 -1.9 L2.7 1.9\" style=\"stroke:#C83434\"/>\n"
    "</svg>\n";

// Drawn small on a large page: a framing a person chose, which the theme keeps.
const std::string authoritative_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20mm\" height=\"20mm\" viewBox=\"0 0 20 20\">"
    "<path id=\"hand-made\" d=\"M2 2 L4 4\"/></svg>\n";

// Everything one test touches lives under root. Member order matters: root comes first because the
// initialisers below build their paths from it, and it is destroyed last, after the two
// environment guards have gone.
struct FootprintRig {
  TempDir root;
  fs::path bin = root / "bin";
  fs::path scratch = root / "scratch";
  fs::path log = root / "log";
  ChipDir chip;
  EnvGuard path_env{"PATH", (root / "bin").string() + ":/usr/bin:/bin"};
  EnvGuard tmp_env{"TMPDIR", (root / "scratch").string()};

  // The directories must exist before a render: the script's redirections do not create log, and
  // scratch is where TMPDIR points. The tests start from this valid chip and then break one thing
  // at a time.
  FootprintRig() {
    fs::create_directories(bin);
    fs::create_directories(scratch);
    fs::create_directories(log);
    chip.mpn = "LM358";
    chip.dir = root / "lib" / "LM358";
    fs::create_directories(chip.dir);
    // Staging renames the copy after the MPN, whatever the source is called.
    chip.footprint_source = chip.dir / "SOIC-8_3.9x4.9mm.kicad_mod";
    write_file(*chip.footprint_source, footprint_text);
    // Mode 0640 is set explicitly so that the mode the script logs for the staged copy has a known
    // value to match, whatever the umask was when the file was written.
    fs::permissions(*chip.footprint_source,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_file(root / "export.svg", exported_svg);
  }

  // The scratch directories have fresh names each run: the one still in the
  // scratch directory, else the one kicad-cli was given (argument `arg`).
  fs::path made(const std::string& prefix, std::size_t arg) const {
    // A directory still on disk wins over the logged argument, which also covers runs where
    // kicad-cli never started and no log exists. The prefix has to match at position 0.
    for (const auto& e : fs::directory_iterator(scratch)) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
    }
    // After a successful render the directories are gone and only the script's log still knows
    // their names. The size check keeps a short argument list from being indexed past its end.
    if (fs::exists(log / "args")) {
      const auto args = lines_of(read_file(log / "args"));
      if (args.size() > arg) return args[arg];
    }
    // Nothing was found, so a name that is not on disk is returned. Callers can then pass the
    // result to fs::exists and get false without a special case.
    return scratch / (prefix + "none");
  }
  // Counting from 0, the arguments are fp, export, svg, --footprint, the name, --output, the
  // output directory and the library directory. That puts the output at 6 and the library at 7,
  // which the shell script sees as $7 and $8.
  fs::path lib_dir() const { return made("vellix-fp-LM358-pretty-", 7); }
  fs::path out_dir() const { return made("vellix-fp-LM358-out-", 6); }
  fs::path thumbnail() const { return vellix::chip::footprint_svg_path(chip); }
  fs::path ran_marker() const { return log / "args"; }

  // A stand-in kicad-cli: records its arguments and what it finds in the
  // library ($8) and output ($7) directories, then does `action`.
  void install_kicad(const std::string& action) {
    // The opening single quote is left unclosed here; the lines below close it after adding the
    // log file's name.
    const std::string to = " > '" + log.string() + "/";
    std::string body;
    body += "printf '%s\\n' \"$@\"" + to + "args'\n";
    body += "ls -A \"$8\"" + to + "lib'\n";
    // $5 is the value after --footprint, so this path is found only if the staged file is named
    // after the footprint that was asked for.
    body += "cat \"$8/$5.kicad_mod\"" + to + "staged'\n";
    body += "stat -c %a \"$8/$5.kicad_mod\"" + to + "mode'\n";
    // Taken before the action runs, so the log shows what the output directory held when the tool
    // was started, not what the action put there.
    body += "ls -A \"$7\"" + to + "out'\n";
    // The action goes last so that its exit status can become the script's; a row ending in exit 2
    // therefore looks like a failed export.
    write_script(bin / "kicad-cli", body + action + "\n");
  }
  // The source path is in single quotes because it is already complete, while the target is in
  // double quotes so that the shell expands $7 when the script runs.
  std::string export_as(const std::string& name) const {
    return "cp '" + (root / "export.svg").string() + "' \"$7/" + name + "\"";
  }
};

// Listing faults for one directory, planted under the system's readdir: an
// entry the system cannot hand over, or a stream that fails and stays put.
enum class ListingFault { none, one_bad_entry, stuck };

// Shared between the tests and the readdir below, which has no other way to receive settings. The
// count of failed reads lets a test prove that the fault was met, and it makes one_bad_entry fire
// a single time.
struct ListingFaultPlan {
  ListingFault fault = ListingFault::none;
  std::string dir;  // how the resolved path of the directory whose listing fails begins
  int failed_reads = 0;
};
ListingFaultPlan listing_fault_plan;

// A DIR pointer carries no path, so the directory is found by reading the link that /proc keeps
// for its descriptor. Only the beginning is compared, since the end of the scratch name is chosen
// during the render. readlink adds no terminating null, hence the explicit length; a failed
// readlink counts as no match.
bool lists_faulty_dir(DIR* dir) {
  if (listing_fault_plan.fault == ListingFault::none) return false;
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(::dirfd(dir));
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(listing_fault_plan.dir, 0) == 0;
}

// Arms the fault for one scope and clears it on the way out, so later listings work normally. The
// path is resolved because /proc reports resolved paths, and weakly_canonical is used because the
// given name is just a prefix that need not exist on disk.
struct ListingFaultGuard {
  ListingFaultGuard(ListingFault fault, const fs::path& dir) {
    listing_fault_plan = {fault, fs::weakly_canonical(dir).string(), 0};
  }
  ~ListingFaultGuard() { listing_fault_plan = {}; }
};

}  // namespace

// Defined in the test program under the C library's own name, so dynamically linked calls to
// readdir arrive here first. Directories that do not match the plan go straight to the real
// function. For a match, stuck fails on each call without moving the stream, while one_bad_entry
// swallows a single entry and then behaves normally.
extern "C" struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  // RTLD_NEXT finds the definition after this one in the search order; looking the name up in the
  // ordinary way could return this function and recurse without end. The static keeps the result
  // for later calls.
  static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  if (lists_faulty_dir(dir)) {
    if (listing_fault_plan.fault == ListingFault::stuck) {
      ++listing_fault_plan.failed_reads;
      // readdir returns null both at the end of a directory and on failure, so errno is what tells
      // the caller that this is an error.
      errno = EIO;
      return nullptr;
    }
    if (listing_fault_plan.failed_reads == 0) {
      // The entry is used up, as when the system cannot represent it.
      ++listing_fault_plan.failed_reads;
      real(dir);
      errno = EIO;
      return nullptr;
    }
  }
  return real(dir);
}

TEST(AuthoritativeSvgPath, BesideTheSources) {
  ChipDir chip;
  chip.mpn = "NE555";
  chip.dir = "/lib/NE555";
  EXPECT_EQ(vellix::chip::authoritative_footprint_path(chip), fs::path("/lib/NE555/NE555-footprint.authoritative.svg"));
}

TEST(RenderFootprint, ExportsThroughKicadCliAndCleansUp) {
  FootprintRig rig;
  rig.install_kicad(rig.export_as("LM358.svg"));

  const auto status = render_footprint(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();

  EXPECT_EQ(lines_of(read_file(rig.log / "args")),
            (std::vector<std::string>{"fp", "export", "svg", "--footprint", "LM358", "--output",
                                      rig.out_dir().string(), rig.lib_dir().string()}));
  // The last part of the name differs between runs, so just the parent is fixed: it must be the
  // directory TMPDIR names.
  EXPECT_EQ(rig.out_dir().parent_path(), rig.scratch);
  EXPECT_EQ(rig.lib_dir().parent_path(), rig.scratch);
  EXPECT_EQ(read_file(rig.log / "lib"), "LM358.kicad_mod\n");
  EXPECT_EQ(read_file(rig.log / "staged"), footprint_text);
  EXPECT_EQ(read_file(rig.log / "mode"), "640\n");
  EXPECT_EQ(read_file(rig.log / "out"), "");
  // By now nothing is left in scratch, so lib_dir and out_dir return the logged arguments. These
  // checks therefore look at the directories that were really used, not at the placeholder name.
  EXPECT_FALSE(fs::exists(rig.lib_dir()));
  EXPECT_FALSE(fs::exists(rig.out_dir()));

  const std::string out = read_file(rig.thumbnail());
  EXPECT_NE(out.find("id=\"from-kicad\""), std::string::npos) << out;
  EXPECT_NE(out.find("orvane-pcb-grid"), std::string::npos);
  // The page held the stripped text too; the canvas now frames the line (stroke
  // width 1) with the 0.5 mm least margin.
  EXPECT_NE(out.find("viewBox=\"-3.7000 -2.9000 7.4000 5.8000\""), std::string::npos) << out;
  // The line reaches 2.7 across and 1.9 down from the centre. Half the stroke adds 0.5 and the
  // margin another 0.5, giving 3.7 and 2.9, so the canvas starts at -3.7, -2.9 and measures 7.4 by
  // 5.8.
  EXPECT_NE(out.find("<rect x=\"-3.7\" y=\"-2.9\" width=\"7.4\" height=\"5.8\" fill=\"#0d1117\"/>"),
            std::string::npos);
  EXPECT_EQ(out.find("#FFFFFF"), std::string::npos);
  EXPECT_EQ(out.find("stroked-text"), std::string::npos);
  EXPECT_EQ(out.find("<title>"), std::string::npos);
}

TEST(RenderFootprint, StagesTheBytesItIsGivenWithTheirPermissionBits) {
  FootprintRig rig;
  rig.install_kicad(rig.export_as("LM358.svg"));
  // Read by the caller before the file changed: those bytes are the ones plotted.
  vellix::tools::FileRead read;
  read.bytes = "(footprint \"as read\")";
  // Deliberately different from the 0640 of the file on disk, as the bytes are different too. A
  // render that went back to the file for either would log the wrong value.
  read.stamp.mode = 0604;

  const auto status = render_footprint(rig.chip, &read);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();
  EXPECT_EQ(read_file(rig.log / "staged"), read.bytes);
  EXPECT_EQ(read_file(rig.log / "mode"), "604\n");
  EXPECT_EQ(read_file(*rig.chip.footprint_source), footprint_text);
}

TEST(RenderFootprint, ListingFaultsHideOnlyWhatCannotBeRead) {
  struct Case {
    const char* what;
    ListingFault fault;
    bool found;
  };
  const std::vector<Case> cases = {
      {"an entry that cannot be read is passed by", ListingFault::one_bad_entry, true},
      {"a listing that fails in place ends", ListingFault::stuck, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FootprintRig rig;
    // Two exports, so one of them outlives whichever entry the fault uses up.
    rig.install_kicad(rig.export_as("LM358.svg") + "\n" + rig.export_as("LM358-copy.svg"));
    // Declared after the rig, so the fault is cleared before the rig's temporary tree is taken
    // down. The path ends where the random part of the output directory's name begins.
    ListingFaultGuard fault(c.fault, rig.scratch / "vellix-fp-LM358-out-");

    const auto status = render_footprint(rig.chip);
    // Without this check the first case could pass simply because the fault was never triggered.
    EXPECT_GT(listing_fault_plan.failed_reads, 0);
    if (c.found) {
      ASSERT_TRUE(status.ok()) << status.error().describe_chain();
      EXPECT_NE(read_file(rig.thumbnail()).find("id=\"from-kicad\""), std::string::npos);
      EXPECT_FALSE(fs::exists(rig.out_dir()));
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(),
                "kicad-cli produced no .svg in " + rig.out_dir().string());
    }
  }
}

TEST(RenderFootprint, DefaultTemporaryDirectoryIsTmp) {
  FootprintRig rig;
  EnvGuard unset("TMPDIR", std::nullopt);
  rig.install_kicad(rig.export_as("LM358.svg"));
  const auto status = render_footprint(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();
  const auto args = lines_of(read_file(rig.log / "args"));
  // An assertion that stops the test, because indexes 6 and 7 are read next.
  ASSERT_EQ(args.size(), 8u);
  const fs::path out = args[6];
  const fs::path lib = args[7];
  EXPECT_EQ(out.string().rfind("/tmp/vellix-fp-LM358-out-", 0), 0u) << out;
  EXPECT_EQ(lib.string().rfind("/tmp/vellix-fp-LM358-pretty-", 0), 0u) << lib;
  EXPECT_EQ(read_file(rig.log / "lib"), "LM358.kicad_mod\n");
  EXPECT_FALSE(fs::exists(lib));
  EXPECT_FALSE(fs::exists(out));
}

TEST(RenderFootprint, AuthoritativeSvgWinsWithoutKicadCli) {
  struct Case {
    const char* what;
    bool has_footprint;
    bool as_link;
  };
  const std::vector<Case> cases = {
      {"authoritative only", false, false},
      {"authoritative and footprint", true, false},
      {"authoritative through a link", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FootprintRig rig;
    // Installed although it must not run: the missing marker below then means that the tool was
    // not called, not that it could not be found.
    rig.install_kicad(rig.export_as("LM358.svg"));
    if (!c.has_footprint) {
      fs::remove(*rig.chip.footprint_source);
      rig.chip.footprint_source.reset();
    }
    if (c.as_link) {
      write_file(rig.root / "hand.svg", authoritative_svg);
      fs::create_symlink(rig.root / "hand.svg", vellix::chip::authoritative_footprint_path(rig.chip));
    } else {
      write_file(vellix::chip::authoritative_footprint_path(rig.chip), authoritative_svg);
    }

    const auto status = render_footprint(rig.chip);
    ASSERT_TRUE(status.ok()) << status.error().describe_chain();
    EXPECT_FALSE(fs::exists(rig.ran_marker()));
    const std::string out = read_file(rig.thumbnail());
    EXPECT_NE(out.find("id=\"hand-made\""), std::string::npos);
    EXPECT_NE(out.find("orvane-pcb-grid"), std::string::npos);
    EXPECT_NE(out.find("viewBox=\"0 0 20 20\""), std::string::npos);
    EXPECT_NE(out.find("<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"#0d1117\"/>"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(rig.lib_dir()));
    EXPECT_EQ(read_file(vellix::chip::authoritative_footprint_path(rig.chip)), authoritative_svg);
  }
}

// A directory or a link without a target at the authoritative name must not stop the render; it
// falls back to the export, as the marker and the exported path id show.
TEST(RenderFootprint, NonFileAuthoritativeEntriesAreIgnored) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"directory", [](const fs::path& p) { fs::create_directories(p); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    FootprintRig rig;
    rig.install_kicad(rig.export_as("LM358.svg"));
    plant(vellix::chip::authoritative_footprint_path(rig.chip));
    const auto status = render_footprint(rig.chip);
    ASSERT_TRUE(status.ok()) << status.error().describe_chain();
    EXPECT_TRUE(fs::exists(rig.ran_marker()));
    EXPECT_NE(read_file(rig.thumbnail()).find("id=\"from-kicad\""), std::string::npos);
  }
}

TEST(RenderFootprint, FailuresKeepScratchDirectoriesAsDocumented) {
  enum class Setup {
    none,
    no_sources,
    bad_authoritative,
    tmpdir_is_file,
    source_gone,
    thumbnail_is_dir
  };
  struct Case {
    const char* what;
    Setup setup;
    std::optional<std::string> kicad;  // shell action; nullopt: not on PATH
    // Called after the render, since several messages contain scratch directory names that exist
    // only by then.
    std::function<std::string(const FootprintRig&)> message;
    bool has_cause;
    bool lib_left;
    bool out_left;
  };
  const std::vector<Case> cases = {
      {"no footprint and no authoritative SVG", Setup::no_sources, "exit 0",
       [](const FootprintRig& r) { return "no .kicad_mod in " + r.chip.dir.string(); }, false,
       false, false},
      {"authoritative SVG not UTF-8", Setup::bad_authoritative, "exit 0",
       [](const FootprintRig& r) { return "reading " + vellix::chip::authoritative_footprint_path(r.chip).string(); },
       true, false, false},
      {"scratch directory cannot be made", Setup::tmpdir_is_file, "exit 0",
       [](const FootprintRig&) {
         // TMPDIR names a plain file in this case, so creating anything beneath it fails with
         // ENOTDIR, and the message is the system's own text for that error.
         return std::error_code(ENOTDIR, std::generic_category()).message();
       },
       false, false, false},
      {"footprint cannot be staged", Setup::source_gone, "exit 0",
       [](const FootprintRig& r) {
         return "staging " + r.chip.footprint_source->string() + " \xE2\x86\x92 " +
                (r.lib_dir() / "LM358.kicad_mod").string();
       },
       true, true, false},
      {"kicad-cli not on PATH", Setup::none, std::nullopt,
       [](const FootprintRig&) {
         return std::string("running kicad-cli \xE2\x80\x94 install KiCad to PATH if missing");
       },
       true, true, true},
      {"kicad-cli fails", Setup::none, "EXPORT\nexit 2",
       [](const FootprintRig&) { return std::string("kicad-cli fp export svg failed for LM358"); },
       false, true, true},
      {"no lower-case svg extension", Setup::none,
       "EXPORT_UPPER\ntouch \"$7/.svg\" \"$7/LM358svg\" \"$7/LM358.svg.bak\"",
       [](const FootprintRig& r) {
         // None of the four files counts as an export: LM358.SVG is upper case, .svg is a bare
         // name without an extension, LM358svg has no dot, and LM358.svg.bak ends in something
         // else.
         return "kicad-cli produced no .svg in " + r.out_dir().string();
       },
       false, true, true},
      {"output directory gone", Setup::none, "EXPORT\nrm -r \"$7\"",
       [](const FootprintRig& r) {
         // The action has deleted the directory, so out_dir falls back to the logged argument and
         // the message can still be compared with the real name.
         return "kicad-cli produced no .svg in " + r.out_dir().string();
       },
       false, true, false},
      {"export is a directory", Setup::none, "mkdir \"$7/LM358.svg\"",
       [](const FootprintRig& r) { return "reading " + (r.out_dir() / "LM358.svg").string(); },
       true, true, true},
      {"thumbnail not writable", Setup::thumbnail_is_dir, "EXPORT",
       [](const FootprintRig& r) { return "writing " + r.thumbnail().string(); }, true, true, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FootprintRig rig;
    // One slot serves both PATH and TMPDIR because no row of the table overrides both.
    std::optional<EnvGuard> env_override;
    if (!c.kicad) env_override.emplace("PATH", rig.bin.string());
    switch (c.setup) {
      case Setup::none:
        break;
      case Setup::no_sources:
        rig.chip.footprint_source.reset();
        break;
      case Setup::bad_authoritative:
        // The byte 0xC3 opens a two-byte UTF-8 sequence, and the < after it cannot continue one,
        // so the file is invalid as text.
        write_file(vellix::chip::authoritative_footprint_path(rig.chip), "<svg>\xc3</svg>");
        break;
      case Setup::tmpdir_is_file:
        write_file(rig.root / "plain-file", "");
        env_override.emplace("TMPDIR", (rig.root / "plain-file").string());
        break;
      case Setup::source_gone:
        // The source stays set but names a file that does not exist. This gets past the check for
        // a missing footprint and fails later, while staging.
        rig.chip.footprint_source = rig.chip.dir / "vanished.kicad_mod";
        break;
      case Setup::thumbnail_is_dir:
        fs::create_directories(rig.thumbnail());
        break;
    }
    // A known old content, so the check after the failure can tell an untouched thumbnail from one
    // that was emptied or replaced.
    if (c.setup != Setup::thumbnail_is_dir) write_file(rig.thumbnail(), "old thumbnail");
    if (c.kicad) {
      std::string action = *c.kicad;
      // EXPORT_UPPER is tried first because EXPORT is its beginning; the other order would replace
      // 6 characters and leave _UPPER behind in the script.
      if (const auto at = action.find("EXPORT_UPPER"); at != std::string::npos) {
        action.replace(at, 12, rig.export_as("LM358.SVG"));
      } else if (const auto at2 = action.find("EXPORT"); at2 != std::string::npos) {
        action.replace(at2, 6, rig.export_as("LM358.svg"));
      }
      rig.install_kicad(action);
    }

    const auto status = render_footprint(rig.chip);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.message(rig));
    EXPECT_EQ(status.error().cause() != nullptr, c.has_cause);
    EXPECT_EQ(fs::exists(rig.lib_dir()), c.lib_left);
    EXPECT_EQ(fs::exists(rig.out_dir()), c.out_left);
    if (c.setup != Setup::thumbnail_is_dir) {
      EXPECT_EQ(read_file(rig.thumbnail()), "old thumbnail");
    }
    // Only the export path starts kicad-cli, and only once the library is staged.
    if (c.setup != Setup::none && c.setup != Setup::thumbnail_is_dir) {
      EXPECT_FALSE(fs::exists(rig.ran_marker()));
    }
  }
}
