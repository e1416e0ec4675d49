/*
 * Runs render_chip on a temporary library holding one chip, with stub renderers in place of the
 * real ones, so no plotter or render service is needed. A test puts source files and bookkeeping
 * files into the chip directory, calls render(), and then checks the returned outcome, the
 * recorded calls, the printed lines and what is left on disk. The files at stake are the
 * .thumb-pending marker, .thumb-errors.json and the thumbs manifest. Together the tests pin down
 * their order: the kinds are rendered first, then the marker is dealt with, and only after that do
 * the error file and manifest change.
 */
#include "library/render_chip.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chip/layout.hpp"
#include "support/temp_dir.hpp"
#include "tools/atomic_file.hpp"

namespace vellix::library {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// A library with one chip directory, the driver's lines captured with their
// stream, and renderers that record their calls and fail on request.
class RenderChipTest : public ::testing::Test {
 protected:
  RenderChipTest() : env_("TESSLING_LIBRARY", tmp_.path().string()) {
    fs::create_directory(chip_dir());
    // Each line is stored with its stream as a prefix, so one list checks the text, the stream and
    // the order across both.
    lines_.ok = [this](std::string_view l) { printed_.push_back("OK " + std::string(l)); };
    lines_.warn = [this](std::string_view l) { printed_.push_back("WARN " + std::string(l)); };
    // The returned function keeps only the pointer to kind, which is valid because string literals
    // are passed. It looks in fail_ when called, not when built, so a test can fill fail_ after
    // the constructor has run.
    auto renderer = [this](const char* kind) {
      return [this, kind](const chip::ChipDir& chip, const tools::FileRead*) -> tools::Status {
        calls_.push_back(std::string(kind) + ":" + chip.mpn);
        auto it = fail_.find(kind);
        if (it == fail_.end()) return {};
        // Context over a cause: only the outermost text may show.
        return tools::with_context(tools::ErrorChain("inner cause"), it->second);
      };
    };
    // The slots are indexed by chip::Kind, which the tests that replace a single renderer rely on.
    renderers_ = {renderer("sym"), renderer("fp"), renderer("3d")};
  }

  fs::path chip_dir() const { return tmp_ / "LM358"; }
  std::string in_chip(const std::string& name) const { return (chip_dir() / name).string(); }
  // The contents are mere placeholders, since the stub renderers never read them; what matters is
  // whether each file exists.
  void add_sources(bool sym, bool fp, bool step) {
    if (sym) write_file(chip_dir() / "LM358.kicad_sym", "(kicad_symbol_lib)");
    if (fp) write_file(chip_dir() / "LM358.kicad_mod", "(footprint)");
    if (step) write_file(chip_dir() / "LM358.step", "ISO-10303-21;");
  }
  // Opens the chip as `once` does, then renders every kind.
  tools::Result<RenderOutcome> render(const std::string& mpn = "LM358") {
    auto opened = chip::open_chip(mpn);
    // A failed open is handed back as this function's own error, so render_chip is never reached
    // and nothing is printed or called.
    if (!opened) return std::move(opened).error();
    return render_chip(*opened, chip::KindSet::all(), status_lines(lines_),
                       {.pass = Pass::pending, .renderers = renderers_});
  }

  // Must stay declared before env_: members are built in this order, and env_ takes its value from
  // the path of tmp_.
  TempDir tmp_;
  EnvGuard env_;
  RenderLines lines_;
  Renderers renderers_;
  std::map<std::string, std::string> fail_;
  std::vector<std::string> calls_;
  std::vector<std::string> printed_;
};

TEST_F(RenderChipTest, NoSourcesSkipsEveryKindAndRecordsThem) {
  write_file(chip_dir() / ".thumb-pending", "");
  auto out = render();
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(calls_.empty());
  // A missing source prints as "skipped" but still counts as a failure, with the longer text "no
  // .kicad_sym in chip dir" in the outcome and the error file.
  const std::vector<std::string> expected = {
      "WARN sym  skipped: no .kicad_sym",
      "WARN fp   skipped: no .kicad_mod",
      "WARN 3d   skipped: no .step",
      "OK manifest → " + in_chip("LM358-thumbs.json"),
  };
  EXPECT_EQ(printed_, expected);
  ASSERT_EQ(out->failures.size(), 3u);
  EXPECT_EQ(out->failures[0].kind, "sym");
  EXPECT_EQ(out->failures[0].message, "no .kicad_sym in chip dir");
  EXPECT_EQ(out->failures[2].kind, "3d");
  EXPECT_FALSE(out->rendered(chip::Kind::sym) || out->rendered(chip::Kind::fp) || out->rendered(chip::Kind::three_d));
  // The file sorts its keys by name, so "3d" comes first, while the failures in the outcome keep
  // the rendering order sym, fp, 3d.
  EXPECT_EQ(read_file(chip_dir() / ".thumb-errors.json"),
            "{\n"
            "  \"3d\": \"no .step in chip dir\",\n"
            "  \"fp\": \"no .kicad_mod in chip dir\",\n"
            "  \"sym\": \"no .kicad_sym in chip dir\"\n"
            "}");
  // The marker stays as long as any kind is unrendered, so the chip remains pending.
  EXPECT_TRUE(fs::exists(chip_dir() / ".thumb-pending"));
  EXPECT_TRUE(fs::is_regular_file(chip_dir() / "LM358-thumbs.json"));
}

TEST_F(RenderChipTest, FullRenderClearsMarkerAndErrorFile) {
  add_sources(true, true, true);
  write_file(chip_dir() / ".thumb-pending", "");
  write_file(chip_dir() / ".thumb-errors.json", "{}");
  auto out = render();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(calls_, (std::vector<std::string>{"sym:LM358", "fp:LM358", "3d:LM358"}));
  const std::vector<std::string> expected = {
      "OK sym  → " + in_chip("LM358-symbol.svg"),
      "OK fp   → " + in_chip("LM358-footprint.svg"),
      "OK 3d   → " + in_chip("LM358-3d-iso.png"),
      "OK manifest → " + in_chip("LM358-thumbs.json"),
  };
  EXPECT_EQ(printed_, expected);
  EXPECT_TRUE(out->all_rendered());
  EXPECT_TRUE(out->failures.empty());
  EXPECT_EQ(out->mpn, "LM358");
  // symlink_status does not follow links, so even a dangling link left under the marker's name
  // would count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(chip_dir() / ".thumb-pending")));
  EXPECT_FALSE(fs::exists(chip_dir() / ".thumb-errors.json"));
  EXPECT_TRUE(fs::exists(chip_dir() / "LM358-thumbs.json"));
}

TEST_F(RenderChipTest, FullRenderWithoutMarkerIsFine) {
  add_sources(true, true, true);
  auto out = render();
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->all_rendered());
  // Three kind lines and the manifest line; a missing marker adds no warning.
  EXPECT_EQ(printed_.size(), 4u);
}

TEST_F(RenderChipTest, FailuresShowOnlyTheOutermostMessage) {
  add_sources(true, true, true);
  write_file(chip_dir() / ".thumb-pending", "");
  // The keys must equal the kind names given to the stubs in the constructor. fp is left out and
  // so succeeds.
  fail_ = {{"3d", "render service said no"}, {"sym", "service-quorral failed for LM358"}};
  auto out = render();
  ASSERT_TRUE(out.ok());
  // The failure of sym, the first kind, does not keep the other two from being tried.
  EXPECT_EQ(calls_.size(), 3u);
  const std::vector<std::string> expected = {
      "WARN sym  failed: service-quorral failed for LM358",
      "OK fp   → " + in_chip("LM358-footprint.svg"),
      "WARN 3d   failed: render service said no",
      "OK manifest → " + in_chip("LM358-thumbs.json"),
  };
  EXPECT_EQ(printed_, expected);
  ASSERT_EQ(out->failures.size(), 2u);
  EXPECT_EQ(out->failures[0].kind, "sym");
  EXPECT_EQ(out->failures[1].kind, "3d");
  EXPECT_EQ(out->failures[1].message, "render service said no");
  EXPECT_TRUE(out->rendered(chip::Kind::fp));
  EXPECT_FALSE(out->rendered(chip::Kind::sym));
  EXPECT_EQ(read_file(chip_dir() / ".thumb-errors.json"),
            "{\n"
            "  \"3d\": \"render service said no\",\n"
            "  \"sym\": \"service-quorral failed for LM358\"\n"
            "}");
  EXPECT_TRUE(fs::exists(chip_dir() / ".thumb-pending"));
}

TEST_F(RenderChipTest, ErrorFileListsOnlyTheLatestFailures) {
  add_sources(true, true, false);
  write_file(chip_dir() / ".thumb-errors.json", R"({"sym": "old", "fp": "old"})");
  ASSERT_TRUE(render().ok());
  // The file is replaced, not merged: the old sym and fp entries are gone because both kinds
  // rendered this time.
  EXPECT_EQ(read_file(chip_dir() / ".thumb-errors.json"),
            "{\n  \"3d\": \"no .step in chip dir\"\n}");
}

TEST_F(RenderChipTest, MarkerThatIsADirectoryFailsTheRender) {
  add_sources(true, true, true);
  // A directory cannot be removed the way a marker file is, which forces the removal to fail after
  // all three kinds have rendered.
  fs::create_directory(chip_dir() / ".thumb-pending");
  write_file(chip_dir() / ".thumb-errors.json", "old");
  auto out = render();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(),
            "rm " + in_chip(".thumb-pending") + ": Is a directory");
  EXPECT_EQ(printed_.size(), 3u);  // the kind lines, no manifest line
  EXPECT_FALSE(fs::exists(chip_dir() / "LM358-thumbs.json"));
  // The old text survives even though every kind succeeded, which shows that the error file is
  // touched only after the marker has been removed.
  EXPECT_EQ(read_file(chip_dir() / ".thumb-errors.json"), "old");
  EXPECT_TRUE(fs::is_directory(chip_dir() / ".thumb-pending"));
}

TEST_F(RenderChipTest, ManifestWriteFailureIsAWarning) {
  add_sources(true, true, true);
  // A directory in the manifest's place makes the write fail. The thumbnails are already made by
  // then, so the render still succeeds and only warns.
  fs::create_directory(chip_dir() / "LM358-thumbs.json");
  auto out = render();
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->all_rendered());
  EXPECT_EQ(printed_.back(), "WARN manifest write failed: Is a directory");
}

TEST_F(RenderChipTest, ChipNotInLibraryTouchesNothing) {
  // "LM35" is a prefix of the existing "LM358", so a lookup by prefix would wrongly find a chip
  // here.
  auto out = render("LM35");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "chip not in library: " + (tmp_ / "LM35").string());
  EXPECT_TRUE(printed_.empty());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RenderChipTest, MpnMatchesCaseSensitively) {
  // The renderers see the chip as typed; a lower-case MPN is another chip.
  auto out = render("lm358");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "chip not in library: " + (tmp_ / "lm358").string());
}

TEST(ErrorsDocument, SortsKindsAndEscapesMessages) {
  // The input has sym first and the output 3d first; the quotes become \" and the tab becomes \t.
  // With no failures the document is a bare "{}" without line breaks.
  EXPECT_EQ(errors_document({{"sym", "a \"quoted\"\tmessage"}, {"3d", "x"}}),
            "{\n  \"3d\": \"x\",\n  \"sym\": \"a \\\"quoted\\\"\\tmessage\"\n}");
  EXPECT_EQ(errors_document({}), "{}");
}

}  // namespace
}  // namespace vellix::library

namespace vellix::library {
namespace {

// Only the marker the render began with may be removed after it: one set
// again meanwhile (the sources changed) is what the next scan must see.
TEST_F(RenderChipTest, OnlyTheMarkerTheRenderBeganWithIsRemoved) {
  struct Case {
    const char* name;
    bool marked_before;
    // Runs inside the fp renderer, the second of three, and so while the render is under way.
    std::function<void(const fs::path& marker)> during;
    bool marker_after;
    bool warned;
  };
  // In the second case the new marker has the same path and the same empty content as the old one,
  // so neither its name nor its text can tell them apart.
  const std::vector<Case> cases = {
      {"untouched", true, [](const fs::path&) {}, false, false},
      {"replaced by a fresh marker", true,
       [](const fs::path& m) { ASSERT_TRUE(tools::write_file_atomic(m, "").ok()); }, true, true},
      {"set where none was", false, [](const fs::path& m) { write_file(m, ""); }, true, true},
      {"removed meanwhile", true, [](const fs::path& m) { fs::remove(m); }, false, false},
  };
  add_sources(true, true, true);
  for (const Case& c : cases) {
    const fs::path marker = chip_dir() / ".thumb-pending";
    // Two of the cases leave a marker behind, so each round starts by clearing it; fs::remove
    // merely returns false when there is none.
    fs::remove(marker);
    if (c.marked_before) write_file(marker, "");
    printed_.clear();
    // The lambda holds c and marker by reference. Both outlive the render() call in the same
    // round, and the next round overwrites the slot before rendering again.
    renderers_[static_cast<std::size_t>(chip::Kind::fp)] =
        [&](const chip::ChipDir&, const tools::FileRead*) -> tools::Status {
      c.during(marker);
      return {};
    };
    auto out = render();
    ASSERT_TRUE(out.ok()) << c.name;
    // A marker set again does not undo the result: every kind still counts as rendered, and only
    // marked_again and the warning tell of it.
    EXPECT_TRUE(out->all_rendered()) << c.name;
    EXPECT_EQ(out->marked_again, c.warned) << c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(marker)), c.marker_after) << c.name;
    const std::string warning =
        "WARN LM358 was marked pending again during the render; .thumb-pending left for the "
        "next scan";
    EXPECT_EQ(std::count(printed_.begin(), printed_.end(), warning), c.warned ? 1 : 0) << c.name;
  }
}

// Running out of memory inside one kind fails that kind; the others and the
// bookkeeping go on.
TEST_F(RenderChipTest, AllocationFailureFailsOnlyItsKind) {
  add_sources(true, true, true);
  // The stub throws instead of returning an error status, so the exception has to be caught around
  // the single kind for fp and 3d still to render.
  renderers_[static_cast<std::size_t>(chip::Kind::sym)] =
      [](const chip::ChipDir&, const tools::FileRead*) -> tools::Status { throw std::bad_alloc(); };
  auto out = render();
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->rendered(chip::Kind::sym));
  EXPECT_TRUE(out->rendered(chip::Kind::fp) && out->rendered(chip::Kind::three_d));
  ASSERT_EQ(out->failures.size(), 1u);
  EXPECT_EQ(out->failures[0].message, "out of memory");
  // The exception ends up in the error file in the same form as a failure returned by a renderer.
  EXPECT_EQ(read_file(chip_dir() / ".thumb-errors.json"), "{\n  \"sym\": \"out of memory\"\n}");
}

}  // namespace
}  // namespace vellix::library
