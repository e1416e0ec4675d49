/*
 * Checks how the library root is taken from the environment, how a chip name becomes a ChipDir
 * with its source files, and how the names of the rendered files are built from that. open_chip()
 * takes no root, so those tests set TESSLING_LIBRARY through an EnvGuard first and build a small
 * library in a TempDir. The file name test fills in a ChipDir by hand and needs nothing on disk.
 */
#include <gtest/gtest.h>

#include "chip/layout.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vellix::chip;
using vellix::testing::EnvGuard;
using vellix::testing::TempDir;
using vellix::testing::write_file;

// Each case has its own block, so one guard ends before the next sets the same variable.
TEST(LibraryRoot, EnvironmentAndDefault) {
  {
    // nullopt stands for a variable that is not set at all.
    EnvGuard env("TESSLING_LIBRARY", std::nullopt);
    EXPECT_EQ(library_root(), fs::path("/home/orvane/project/tessling/library"));
  }
  {
    EnvGuard env("TESSLING_LIBRARY", "~/lib/$X/../y");  // verbatim, nothing expanded
    EXPECT_EQ(library_root(), fs::path("~/lib/$X/../y"));
  }
  {
    EnvGuard env("TESSLING_LIBRARY", "");
    EXPECT_EQ(library_root(), fs::path(""));
  }
  {
    // The byte 0xff cannot occur in UTF-8. Such a value is treated as if the variable were not
    // set.
    EnvGuard env("TESSLING_LIBRARY", "/lib\xff");
    EXPECT_EQ(library_root(), fs::path("/home/orvane/project/tessling/library"));
  }
}

TEST(OpenChip, SourcesAndPending) {
  TempDir t;
  EnvGuard env("TESSLING_LIBRARY", t.path().string());
  fs::create_directories(t / "X");
  // Empty files will do, because open_chip() reports which sources exist and does not judge their
  // content.
  write_file(t / "X/X.kicad_sym", "");
  fs::create_directory(t / "X/X.kicad_mod");  // a directory is not a source
  write_file(t / "X/X.step", "");
  // Both spellings are present, so the expectation below shows that .step wins over .stp.
  write_file(t / "X/X.stp", "");
  fs::create_directory(t / "X/.thumb-pending");  // any file type counts as a marker

  auto chip = open_chip("X");
  // Must be fatal, since the lines below dereference the result.
  ASSERT_TRUE(chip.ok());
  EXPECT_EQ(chip->mpn, "X");
  EXPECT_EQ(chip->dir, t / "X");
  EXPECT_EQ(chip->symbol_source, t / "X/X.kicad_sym");
  EXPECT_FALSE(chip->footprint_source.has_value());
  EXPECT_EQ(chip->step_source, t / "X/X.step");
  EXPECT_TRUE(chip->pending);
}

TEST(OpenChip, StpFallbackCaseAndLinks) {
  TempDir t;
  EnvGuard env("TESSLING_LIBRARY", t.path().string());
  fs::create_directories(t / "A");
  write_file(t / "A/A.stp", "");
  // Suffixes are matched by exact case, so this is not taken as the symbol; B.STEP below is the
  // same case for the model.
  write_file(t / "A/A.KICAD_SYM", "");
  write_file(t / "real.kicad_mod", "");
  // A link to a regular file counts as a source, and the path reported is that of the link, not of
  // its target.
  fs::create_symlink(t / "real.kicad_mod", t / "A/A.kicad_mod");
  fs::create_symlink(t / "missing", t / "A/.thumb-pending");  // dangling: not pending
  auto a = open_chip("A");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->step_source, t / "A/A.stp");
  EXPECT_FALSE(a->symbol_source.has_value());
  EXPECT_EQ(a->footprint_source, t / "A/A.kicad_mod");
  EXPECT_FALSE(a->pending);

  fs::create_directories(t / "B");
  write_file(t / "B/B.STEP", "");
  auto b = open_chip("B");
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b->step_source.has_value());
}

TEST(OpenChip, NotInLibrary) {
  TempDir t;
  EnvGuard env("TESSLING_LIBRARY", t.path().string());
  fs::create_directories(t / "X");
  write_file(t / "file", "");
  // Three ways to fail: wrong case, no such entry, and an entry that is not a directory. They
  // share one message, which gives the full path that was tried.
  for (const char* mpn : {"x", "missing", "file"}) {
    auto chip = open_chip(mpn);
    ASSERT_FALSE(chip.ok()) << mpn;
    EXPECT_EQ(chip.error().message(), "chip not in library: " + (t / mpn).string());
  }
}

TEST(OpenChip, MpnsThatAreNotOneComponentAreRefused) {
  TempDir t;
  // The library sits one level down, so that ".." and "../outside" lead to directories that exist.
  // A test for existence alone would accept them.
  fs::create_directories(t / "lib/X");
  fs::create_directories(t / "outside");
  EnvGuard env("TESSLING_LIBRARY", (t / "lib").string());
  struct Case {
    std::string mpn;
    std::string shown;
  };
  // A name must be exactly one path component. "X/" and the X followed by a NUL would both reach
  // the real X, the second because system calls stop at the NUL; its length is given explicitly to
  // keep that byte.
  const Case cases[] = {
      {"", (t / "lib").string() + "/"},
      {".", (t / "lib/.").string()},
      {"..", (t / "lib/..").string()},
      {"../outside", (t / "lib/../outside").string()},
      {"X/", (t / "lib/X/").string()},
      {std::string("X\0", 2), (t / "lib").string() + "/" + std::string("X\0", 2)},
  };
  for (const auto& c : cases) {
    auto chip = open_chip(c.mpn);
    ASSERT_FALSE(chip.ok()) << c.mpn;
    // The message shows the name as it was given, with "." and ".." left unresolved.
    EXPECT_EQ(chip.error().message(), "chip not in library: " + c.shown);
  }
}

TEST(OpenChip, RelativeRoot) {
  TempDir t;
  fs::create_directories(t / "lib/X");
  // The working directory belongs to the whole process, so it is put back before the first ASSERT.
  // A failing ASSERT returns at once and would leave later tests in the temporary directory.
  const fs::path old = fs::current_path();
  fs::current_path(t.path());
  EnvGuard env("TESSLING_LIBRARY", "lib");
  auto chip = open_chip("X");
  auto missing = open_chip("Y");
  fs::current_path(old);
  ASSERT_TRUE(chip.ok());
  // A relative root stays relative in the result; it is not made absolute.
  EXPECT_EQ(chip->dir, fs::path("lib/X"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "chip not in library: lib/Y");
}

TEST(PathOperations, FileNames) {
  ChipDir chip;
  chip.mpn = "LM358";
  chip.dir = "/lib/LM358";
  EXPECT_EQ(symbol_svg_path(chip), fs::path("/lib/LM358/LM358-symbol.svg"));
  EXPECT_EQ(footprint_svg_path(chip), fs::path("/lib/LM358/LM358-footprint.svg"));
  struct Case {
    Orientation o;
    PngSize s;
    const char* name;
  };
  // asIs and md are the defaults and add nothing to the name. Other values append their part,
  // orientation first: xDown with lg gives "-xdown" and then "-lg".
  const Case cases[] = {
      {Orientation::asIs, PngSize::md, "LM358-3d-iso.png"},
      {Orientation::asIs, PngSize::sm, "LM358-3d-iso-sm.png"},
      {Orientation::xDown, PngSize::lg, "LM358-3d-iso-xdown-lg.png"},
      {Orientation::zDown, PngSize::sm, "LM358-3d-iso-zdown-sm.png"},
      {Orientation::xUp, PngSize::md, "LM358-3d-iso-xup.png"},
      {Orientation::yUp, PngSize::md, "LM358-3d-iso-yup.png"},
      {Orientation::yDown, PngSize::lg, "LM358-3d-iso-ydown-lg.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso_png_path(chip, c.o, c.s), fs::path("/lib/LM358") / c.name);
  }
  EXPECT_STREQ(info(Orientation::yDown).name, "yDown");
  EXPECT_EQ(info(PngSize::lg).width, 800u);
  EXPECT_EQ(info(PngSize::sm).height, 120u);
}
