#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "freshness/state.hpp"
#include "tools/limits.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "library/chip_state.hpp"
#include "library/render_chip.hpp"
#include "support/temp_dir.hpp"
#include "tools/digest.hpp"
#include "tools/utc_time.hpp"

namespace vellix::library {
namespace {

namespace fs = std::filesystem;
using chip::ChipDir;
using chip::open_chip;
using freshness::Freshness;
using freshness::Reason;
using testing::EnvGuard;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Moves a file's modification time by `seconds`, bytes untouched.
void shift_mtime(const fs::path& p, long seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // `utimbuf` holds whole seconds, so the fraction of the old time is dropped. The shifts used
  // here are 50 seconds or more, so the time still moves clearly in the wanted direction.
  struct utimbuf times {st.st_atime, st.st_mtime + seconds};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

// A library with one chip whose three renderers write real outputs through
// the driver, so the state file is the one the driver records.
class FreshnessTest : public ::testing::Test {
 public:
  // `env_` is built from the path of `tmp_`, so the library variable points at the temporary
  // directory before a test opens a chip.
  FreshnessTest() : env_("TESSLING_LIBRARY", tmp_.path().string()) {
    fs::create_directory(dir());
    write_file(dir() / "U1.kicad_sym", "(kicad_symbol_lib)");
    write_file(dir() / "U1.kicad_mod", "(footprint)");
    write_file(dir() / "U1.step", "ISO-10303-21;");
    // Builds a renderer that logs its kind, then fails or writes. `kind` and `write` are captured
    // by value because the renderer runs long after the constructor has returned. `fail_` is read
    // at call time through `this`, so a test can choose the failing kind just before it renders.
    auto writer = [this](std::string kind, std::function<void(const ChipDir&)> write) {
      return [this, kind, write](const ChipDir& chip, const tools::FileRead*) -> tools::Status {
        // Logged before the failure check, so `rendered_` lists attempts and not just successes.
        rendered_.push_back(kind);
        if (fail_ == kind) return tools::ErrorChain(kind + " broke");
        write(chip);
        return {};
      };
    };
    renderers_[0] = writer("sym", [](const ChipDir& c) { write_file(chip::symbol_svg_path(c), "<svg/>"); });
    renderers_[1] = writer("fp", [](const ChipDir& c) { write_file(chip::footprint_svg_path(c), "<svg/>"); });
    renderers_[2] = writer("3d", [](const ChipDir& c) {
      // One PNG per orientation, so that a test can delete a single output and leave the others in
      // place.
      for (chip::Orientation o : chip::all_orientations) {
        write_file(chip::iso_png_path(c, o, chip::PngSize::md), "PNG");
      }
    });
  }

  fs::path dir() const { return tmp_ / "U1"; }
  // The assertion on `render_chip` holds even when `fail_` names a kind: a failing renderer is
  // expected to show up in that kind's record, not in the overall status. A failed ASSERT leaves
  // only this helper, and the calling test goes on.
  void render() {
    rendered_.clear();
    auto chip = open_chip("U1");
    ASSERT_TRUE(chip.ok());
    ASSERT_TRUE(render_chip(*chip, chip::KindSet::all(), RenderSink{}, {.renderers = renderers_}).ok());
  }
  // Gives one string per kind in the order sym, fp, 3d. A verdict with a reason reads
  // "stale/source changed"; one without reads just "fresh" or "no-source".
  std::vector<std::string> verdicts() const {
    auto chip = open_chip("U1");
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(chip.ok());
    std::vector<std::string> out;
    for (const auto& k : assess_chip(*chip).kinds) {
      std::string v(freshness::freshness_name(k.verdict.freshness));
      if (k.verdict.reason != Reason::none) v += "/" + std::string(reason_text(k.verdict.reason));
      out.push_back(v);
    }
    return out;
  }

  // Must stay declared before `env_`: members are initialised in declaration order, and `env_`
  // needs this path.
  TempDir tmp_;
  EnvGuard env_;
  Renderers renderers_;
  // Kind whose renderer reports an error, such as "3d". While it names no kind, all three succeed.
  std::string fail_;
  std::vector<std::string> rendered_;
};

TEST_F(FreshnessTest, TransitionsAfterARender) {
  const std::string fresh = "fresh";
  const std::string unknown = "stale/no earlier state";
  struct Case {
    const char* what;
    // Receives the fixture as a plain `FreshnessTest&`, which is why the fixture's members are
    // public: protected ones could not be reached through a base reference from the derived test
    // class.
    std::function<void(FreshnessTest&)> change;
    std::vector<std::string> expected;  // sym, fp, 3d
  };
  const Case cases[] = {
      {"nothing changed", [](FreshnessTest&) {}, {fresh, fresh, fresh}},
      {"symbol source edited",
       [](FreshnessTest& t) { write_file(t.dir() / "U1.kicad_sym", "(kicad_symbol_lib 2)"); },
       {"stale/source changed", fresh, fresh}},
      {"touched without changing bytes",
       [](FreshnessTest& t) {
         // One time goes forward and one back. Both files stay fresh, so a moved time alone does
         // not make a source stale in either direction; the unchanged bytes decide.
         shift_mtime(t.dir() / "U1.kicad_mod", 100);
         shift_mtime(t.dir() / "U1.step", -100);
       },
       {fresh, fresh, fresh}},
      {"same size, other bytes, same time",
       [](FreshnessTest& t) {
         // The times are saved before the write and put back after it. The new text is also 13
         // bytes long, so neither size nor time gives the edit away.
         struct stat st {};
         ::stat((t.dir() / "U1.step").c_str(), &st);
         write_file(t.dir() / "U1.step", "ISO-10303-22;");
         // Nanosecond times are needed here; the whole seconds of `utime` would leave a different
         // modification time and force a comparison of the bytes.
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, (t.dir() / "U1.step").c_str(), times, 0);
       },
       // Size and time unchanged: the record's hash is trusted, by design.
       {fresh, fresh, fresh}},
      {"hand-made footprint drawing added",
       [](FreshnessTest& t) { write_file(t.dir() / "U1-footprint.authoritative.svg", "<svg/>"); },
       {fresh, "stale/source changed", fresh}},
      {"one 3D output deleted",
       [](FreshnessTest& t) { fs::remove(t.dir() / "U1-3d-iso-yup.png"); },
       {fresh, fresh, "missing/output missing"}},
      {"an output rewritten by someone else",
       [](FreshnessTest& t) { write_file(t.dir() / "U1-symbol.svg", "<svg>edited</svg>"); },
       {"stale/output changed", fresh, fresh}},
      {"3D fails on the next render",
       [](FreshnessTest& t) {
         // The change is a second render. The 3D renderer returns its error before it writes
         // anything, while the other two succeed and stay fresh. `fail_` stays set until the loop
         // clears it for the next case.
         t.fail_ = "3d";
         t.render();
       },
       {fresh, fresh, "failed/last attempt failed"}},
      {"3D model removed",
       [](FreshnessTest& t) { fs::remove(t.dir() / "U1.step"); },
       {fresh, fresh, "no-source"}},
      {"render revision moved",
       [](FreshnessTest&) {
         auto chip = open_chip("U1");
         auto state = read_state(*chip);
         // Taken by reference, so the records inside `state` change before they are written back.
         // Sources and outputs are untouched, which leaves the revision as the only difference.
         for (auto& [kind, record] : state->kinds) record.revision = freshness::render_revision - 1;
         ASSERT_TRUE(write_state(*chip, *state).ok());
       },
       std::vector<std::string>(3, "stale/render revision changed")},
      {"marked pending after the render",
       [](FreshnessTest& t) {
         write_file(t.dir() / ".thumb-pending", "");
         // Puts the mark well after the render. Record times are text in whole seconds, so a mark
         // made at once could fall within the same second.
         shift_mtime(t.dir() / ".thumb-pending", 100);
       },
       std::vector<std::string>(3, "stale/marked pending")},
      {"state file corrupt",
       [](FreshnessTest& t) { write_file(t.dir() / ".thumb-state.json", "{\"format\": 1, \"kin"); },
       {unknown, unknown, unknown}},
      {"state file from a newer version",
       [](FreshnessTest& t) {
         std::string text = read_file(t.dir() / ".thumb-state.json");
         // 11 is the length of `"format": 1`, quotes and space included, so just the number
         // changes and the rest stays a valid document.
         text.replace(text.find("\"format\": 1"), 11, "\"format\": 2");
         write_file(t.dir() / ".thumb-state.json", text);
       },
       {unknown, unknown, unknown}},
      {"state file replaced by a link to a good one",
       [](FreshnessTest& t) {
         // The link leads to the very bytes that gave three fresh verdicts a moment ago, so it is
         // the link itself that is refused.
         fs::rename(t.dir() / ".thumb-state.json", t.tmp_ / "elsewhere.json");
         fs::create_symlink(t.tmp_ / "elsewhere.json", t.dir() / ".thumb-state.json");
       },
       {unknown, unknown, unknown}},
      {"state file missing",
       [](FreshnessTest& t) { fs::remove(t.dir() / ".thumb-state.json"); },
       {unknown, unknown, unknown}},
      // What a downloaded chip brings: its thumbnails and state, byte for
      // byte, as files this installation never wrote.
      {"every file of the chip shipped as a copy",
       [](FreshnessTest& t) {
         // Paths are collected before any file is replaced, because it is unspecified whether a
         // running directory iterator notices entries that change under it.
         std::vector<fs::path> files;
         for (const auto& e : fs::directory_iterator(t.dir())) files.push_back(e.path());
         for (const fs::path& f : files) {
           // Copying makes a new file and the rename puts it under the old name: same bytes,
           // different inode. The rename also frees the name "copy", without which the next
           // `copy_file` would throw.
           fs::copy_file(f, t.tmp_ / "copy");
           fs::rename(t.tmp_ / "copy", f);
         }
       },
       {unknown, unknown, unknown}},
      {"an output replaced by the same bytes",
       [](FreshnessTest& t) {
         // The same six bytes in a new inode. The verdict is "no earlier state", unlike the edited
         // symbol drawing further up, whose size went from 6 to 17 bytes and which reports "output
         // changed". Just the footprint is affected, so outputs are checked kind by kind.
         fs::copy_file(t.dir() / "U1-footprint.svg", t.tmp_ / "same");
         fs::rename(t.tmp_ / "same", t.dir() / "U1-footprint.svg");
       },
       {fresh, unknown, fresh}},
      {"state written before outputs were bound",
       [](FreshnessTest& t) {
         std::string text = read_file(t.dir() / ".thumb-state.json");
         for (const std::string key : {"\"ctime_ns\"", "\"ino\""}) {
           // Cuts from the key to the end of its line, again and again until the key is gone. This
           // relies on the document holding one field per line; several on a line would be cut
           // together.
           for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
             text.erase(at, text.find('\n', at) + 1 - at);
           }
         }
         ASSERT_EQ(text.find("ino"), std::string::npos);
         write_file(t.dir() / ".thumb-state.json", text);
       },
       {unknown, unknown, unknown}},
  };
  // The cases share one directory, so each round first undoes what an earlier case may have left:
  // the failing kind, the pending mark, the extra drawing and the edited or removed sources.
  // `fs::remove` accepts a file that is not there. The render then replaces the outputs and the
  // state file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fail_.clear();
    fs::remove(dir() / ".thumb-pending");
    fs::remove(dir() / "U1-footprint.authoritative.svg");
    write_file(dir() / "U1.kicad_sym", "(kicad_symbol_lib)");
    write_file(dir() / "U1.step", "ISO-10303-21;");
    render();
    // Stops here if the starting point is not fully fresh, since the verdicts after the change
    // would then prove nothing.
    ASSERT_EQ(verdicts(), std::vector<std::string>(3, fresh));
    c.change(*this);
    EXPECT_EQ(verdicts(), c.expected);
  }
}

TEST_F(FreshnessTest, NoSourceBeforeEverythingAndFailureBeforeMissing) {
  fs::remove(dir() / "U1.step");
  fail_ = "sym";
  render();
  // A kind without its source is not attempted at all, and the failure of "sym" does not keep "fp"
  // from running.
  EXPECT_EQ(rendered_, (std::vector<std::string>{"sym", "fp"}));
  // The symbol drawing was never written in this test, so its output is missing too, yet the
  // failure is what gets reported.
  EXPECT_EQ(verdicts(),
            (std::vector<std::string>{"failed/last attempt failed", "fresh", "no-source"}));
  // The failure is kept with its message; the skipped kind leaves no record.
  auto chip = open_chip("U1");
  auto state = read_state(*chip);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->kinds.at("sym").error, "sym broke");
  EXPECT_EQ(state->kinds.count("3d"), 0u);
}

// A digest only serves to compare with a record: without one, a large model
// is not read at all.
TEST_F(FreshnessTest, SourcesAreHashedOnlyWhenARecordCanUseTheDigest) {
  auto chip = open_chip("U1");
  ASSERT_TRUE(chip.ok());
  // With a null record the source is still listed with its size, 13 bytes for "ISO-10303-21;", but
  // no digest is computed.
  const auto unrecorded = observe_kind(*chip, chip::Kind::three_d, nullptr);
  ASSERT_EQ(unrecorded.sources.size(), 1u);
  EXPECT_EQ(unrecorded.sources[0].size, 13u);
  EXPECT_EQ(unrecorded.sources[0].sha256, "");

  render();
  chip = open_chip("U1");
  const auto state = read_state(*chip);
  ASSERT_TRUE(state.has_value());
  // The new text has the same length, so it is the later modification time that rules out reusing
  // the recorded digest.
  write_file(dir() / "U1.step", "ISO-10303-22;");
  const auto recorded = observe_kind(*chip, chip::Kind::three_d, &state->kinds.at("3d"));
  EXPECT_EQ(recorded.sources[0].sha256, tools::sha256_hex("ISO-10303-22;"));
}

TEST_F(FreshnessTest, RecordHoldsHashesSizesAndOutputs) {
  render();
  auto chip = open_chip("U1");
  auto state = read_state(*chip);
  ASSERT_TRUE(state.has_value());
  const auto& sym = state->kinds.at("sym");
  ASSERT_EQ(sym.sources.size(), 1u);
  EXPECT_EQ(sym.sources[0].name, "U1.kicad_sym");
  EXPECT_EQ(sym.sources[0].size, 18u);
  EXPECT_EQ(sym.sources[0].sha256, tools::sha256_hex("(kicad_symbol_lib)"));
  EXPECT_EQ(sym.revision, freshness::render_revision);
  EXPECT_FALSE(sym.vellix_version.empty());
  EXPECT_TRUE(freshness::parse_utc_time(sym.time).has_value());
  ASSERT_EQ(sym.outputs.size(), 1u);
  EXPECT_EQ(sym.outputs[0].name, "U1-symbol.svg");
  EXPECT_EQ(sym.outputs[0].size, 6u);
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "U1-symbol.svg").c_str(), &st), 0);
  EXPECT_EQ(sym.outputs[0].ino, st.st_ino);
  // Joins both parts into nanoseconds: 2 s and 5 ns give 2000000005. Unlike the modification time,
  // this one cannot be set back with `utime`.
  EXPECT_EQ(sym.outputs[0].ctime_ns, st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec);
  // The 3D renderer writes one PNG per orientation, and the record has to list each of them.
  EXPECT_EQ(state->kinds.at("3d").outputs.size(), 6u);
  // Nothing but the state itself is left behind by the write.
  std::vector<std::string> hidden;
  for (const auto& e : fs::directory_iterator(dir())) {
    const std::string name = e.path().filename().string();
    if (name.front() == '.') hidden.push_back(name);
  }
  EXPECT_EQ(hidden, std::vector<std::string>{".thumb-state.json"});
}

TEST_F(FreshnessTest, EachKindRendersFromTheBytesItsRecordDescribes) {
  // Every renderer is handed its source as the driver read it, and edits the
  // file afterwards, as a user saving mid-render would.
  std::map<std::string, std::string> given;
  // Must follow the order of `renderers_`: symbol, footprint, 3D model.
  const char* sources[] = {"U1.kicad_sym", "U1.kicad_mod", "U1.step"};
  for (std::size_t k = 0; k < 3; ++k) {
    // A copy, because the slot is overwritten below; a reference would make the wrapper call
    // itself without end.
    const Renderer inner = renderers_[k];
    const fs::path source = dir() / sources[k];
    renderers_[k] = [&given, inner, source](const ChipDir& chip,
                                            const tools::FileRead* read) -> tools::Status {
      given[source.filename().string()] = read != nullptr ? read->bytes : "<not given>";
      write_file(source, "edited while rendering");
      return inner(chip, read);
    };
  }
  render();
  EXPECT_EQ(given, (std::map<std::string, std::string>{{"U1.kicad_mod", "(footprint)"},
                                                       {"U1.kicad_sym", "(kicad_symbol_lib)"},
                                                       {"U1.step", "ISO-10303-21;"}}));
  auto chip = open_chip("U1");
  auto state = read_state(*chip);
  ASSERT_TRUE(state.has_value());
  // The digest belongs to the bytes handed to the renderer, although the file already held other
  // text when the renderer returned.
  EXPECT_EQ(state->kinds.at("fp").sources[0].sha256, tools::sha256_hex("(footprint)"));
  // What was rendered is not what is on disk now.
  EXPECT_EQ(verdicts(), (std::vector<std::string>{"stale/source changed", "stale/source changed",
                                                  "stale/source changed"}));
}

TEST_F(FreshnessTest, SourceOverItsLimitIsNeverHashedNorFresh) {
  // Sparse: costs no disk, but hashing it would read every byte.
  fs::resize_file(dir() / "U1.step", tools::max_step_bytes + 1);
  render();
  auto chip = open_chip("U1");
  auto state = read_state(*chip);
  ASSERT_TRUE(state.has_value());
  const auto& step = state->kinds.at("3d").sources.at(0);
  EXPECT_EQ(step.size, tools::max_step_bytes + 1);
  EXPECT_EQ(step.sha256, "");
  // Size and time still match the record, but without a digest there is nothing to vouch for the
  // content, so the kind cannot become fresh.
  EXPECT_EQ(verdicts()[2], "stale/source changed");
}

TEST_F(FreshnessTest, WritingReplacesALinkInsteadOfFollowingIt) {
  // Had the write followed the link, this file would now hold the state document.
  write_file(tmp_ / "target.json", "untouched");
  fs::create_symlink(tmp_ / "target.json", dir() / ".thumb-state.json");
  render();
  EXPECT_EQ(read_file(tmp_ / "target.json"), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir() / ".thumb-state.json"));
  EXPECT_EQ(verdicts(), std::vector<std::string>(3, "fresh"));
}

TEST_F(FreshnessTest, TouchedSourcesAreOfferedForARefreshedRecord) {
  render();
  shift_mtime(dir() / "U1.kicad_sym", 50);
  auto chip = open_chip("U1");
  // The bytes are unchanged but the time is not, so `refreshed` carries a state that fits the
  // files as they are now. Once it is written, the second assessment finds nothing moved.
  const ChipAssessment first = assess_chip(*chip);
  EXPECT_TRUE(first.prints_moved);
  ASSERT_TRUE(write_state(*chip, first.refreshed).ok());
  EXPECT_FALSE(assess_chip(*chip).prints_moved);
}

TEST(StateDocument, RoundTripsAndRejectsWhatItDoesNotUnderstand) {
  freshness::ChipState state;
  freshness::KindRecord r;
  r.failed = true;
  r.error = "kicad-cli missing";
  r.revision = 3;
  r.vellix_version = "0.5.1";
  r.time = "2026-01-02T03:04:05Z";
  // Name, size, modification time and digest. The time is negative on purpose: a date before 1970
  // must survive the round trip, whereas a negative size is rejected below.
  r.sources = {{"A.kicad_sym", 12, -5, std::string(64, 'a')}};
  r.outputs = {{"A-symbol.svg", 99}};
  state.kinds["sym"] = r;
  const std::string text = freshness::state_document(state);
  auto back = freshness::parse_state(text);
  ASSERT_TRUE(back.has_value());
  // Comparing documents covers each field the writer puts out, without needing equality on the
  // structs.
  EXPECT_EQ(freshness::state_document(*back), text);
  EXPECT_EQ(back->kinds.at("sym").error, "kicad-cli missing");
  EXPECT_EQ(back->kinds.at("sym").sources[0].mtime_ns, -5);

  // Swaps the first occurrence of `from`. If it is absent, the check names the text that was not
  // found, so a change in the document's layout does not go unnoticed.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  // Each entry spoils one thing. The edits for a missing error and for outputs that are no list
  // take care to leave well-formed JSON: one removes the trailing comma too, the other moves the
  // old list under "x". The revision 99999999999 does not fit a 32-bit integer.
  const std::pair<const char*, std::string> rejected[] = {
      {"empty", ""},
      {"not JSON", "garbage"},
      {"an array", "[]"},
      {"newer format", edited("\"format\": 1", "\"format\": 2")},
      {"format as text", edited("\"format\": 1", "\"format\": \"1\"")},
      {"kinds not an object", "{\"format\": 1, \"kinds\": []}"},
      {"size negative", edited("\"size\": 12", "\"size\": -12")},
      {"hash not hex", edited(std::string(64, 'a'), std::string(64, 'g'))},
      {"unknown result", edited("\"failed\"", "\"maybe\"")},
      {"failed without error", edited("\"error\": \"kicad-cli missing\",", "")},
      {"revision out of range", edited("\"revision\": 3", "\"revision\": 99999999999")},
      {"outputs not a list", edited("\"outputs\": [", "\"outputs\": {}, \"x\": [")},
  };
  for (const auto& [what, bad] : rejected) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(freshness::parse_state(bad).has_value());
  }
}

TEST(StateDocument, TimesReadBackAndOddTextIsRefused) {
  EXPECT_EQ(tools::iso_timestamp(0), "1970-01-01T00:00:00Z");
  // 20803 days of 86400 seconds plus 34201 seconds for 09:30:01 make 1797413401.
  EXPECT_EQ(freshness::parse_utc_time("2026-12-16T09:30:01Z"), 1797413401);
  EXPECT_EQ(freshness::parse_utc_time(tools::iso_timestamp(1797413401)), 1797413401);
  for (const char* bad : {"", "2026-12-16 09:30:01Z", "2026-13-16T09:30:01Z", "2026-12-16T09:30:0xZ"}) {
    EXPECT_FALSE(freshness::parse_utc_time(bad).has_value()) << bad;
  }
}

TEST(Decide, OrderOfVerdicts) {
  // `ok` and `seen` agree in every respect at revision 1. The variants below are copies with one
  // aspect changed, so each case isolates one rule.
  freshness::KindRecord ok;
  ok.revision = 1;
  ok.time = "2026-01-01T00:00:00Z";
  ok.sources = {{"a", 1, 1, "h"}};
  ok.outputs = {{"o", 5}};
  freshness::KindRecord failed = ok;
  failed.failed = true;
  freshness::KindSeen seen;
  seen.has_source = true;
  seen.sources = {{"a", 1, 1, "h"}};
  seen.outputs = {{"o", 5}};
  freshness::KindSeen gone = seen;
  // An output without a size stands for a file that is not on disk.
  gone.outputs = {{"o", std::nullopt}};
  freshness::KindSeen no_source;
  // Both sides lack a digest and are otherwise equal. A plain comparison would call them the same,
  // but two unknown contents must not count as a match.
  freshness::KindRecord unhashed = ok;
  unhashed.sources[0].sha256 = "";
  freshness::KindSeen unhashable = seen;
  unhashable.sources[0].sha256 = "";

  struct Case {
    const char* what;
    const freshness::KindRecord* record;
    const freshness::KindSeen* seen;
    int revision;
    Freshness expected;
  };
  // Together the cases fix the precedence: no source, then failure, then missing output, then
  // stale. A null record is valid input and yields stale or missing, depending on the outputs.
  const Case cases[] = {
      {"match", &ok, &seen, 1, Freshness::fresh},
      {"revision bumped", &ok, &seen, 2, Freshness::stale},
      {"no record, outputs present", nullptr, &seen, 1, Freshness::stale},
      {"no record, outputs absent", nullptr, &gone, 1, Freshness::missing},
      {"failed wins over missing output", &failed, &gone, 1, Freshness::failed},
      {"no source wins over failure", &failed, &no_source, 1, Freshness::no_source},
      {"sources that could not be hashed match nothing", &unhashed, &unhashable, 1,
       Freshness::stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(freshness::decide(c.record, *c.seen, c.revision).freshness, c.expected);
  }
}

}  // namespace
}  // namespace vellix::library
