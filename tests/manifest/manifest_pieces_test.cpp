/*
 * Checks the parts a manifest is made of one at a time: timestamps, bounding boxes, unit
 * conversion, hints and the search for output files. The first groups call small functions with
 * literal input. The later ones describe a chip with chip_in, put files under its directory where
 * needed, and look at the Manifest that build_manifest returns, without going through JSON text.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "manifest/json_writer.hpp"
#include "manifest/manifest.hpp"
#include "support/temp_dir.hpp"

namespace vellix::manifest {
namespace {

using chip::ChipDir;
using chip::Orientation;
using chip::PngSize;
using testing::TempDir;
using testing::write_file;

TEST(IsoTimestamp, DaysToCivilDates) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Negative seconds are held at the epoch, so -1 and thirty years before it give the same text.
  // The leap days cover 2000, a century year divisible by 400, and 2024. One second after the end
  // of 9999 the year simply grows to five digits.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1970-01-01T00:00:00Z"},
      {-86400LL * 365 * 30, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_timestamp(c.seconds), c.text) << c.seconds;
}

// Turns a box into text such as "[0.0,10.0][-2.5,2.5][0.0,1.27]", so one comparison covers all six
// numbers and a failure shows them in full.
std::string bbox_text(const BBox& b) {
  std::string out;
  for (const auto& axis : b) out += "[" + format_number(axis[0]) + "," + format_number(axis[1]) + "]";
  return out;
}

TEST(ParseBbox, ReadsTheFirstTwoNumbersOfEachAxis) {
  struct Case {
    const char* doc;
    const char* mm;
  };
  // Axes are found by key, so z listed first still ends up last. Elements after the second are
  // ignored even if they are not numbers. Limits are not put in order: [2, 1] stays as given. An
  // integer of 18446744073709551615 is accepted and becomes the nearest double.
  const Case cases[] = {
      {R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, 2.5], "z": [0, 1.27]}})",
       "[0.0,10.0][-2.5,2.5][0.0,1.27]"},
      {R"({"other": 1, "bbox_mm": {"z": [5, 6, 7], "y": [3, 4, "extra"], "x": [1, 2]}}  )"
       "\n",
       "[1.0,2.0][3.0,4.0][5.0,6.0]"},
      {R"({"bbox_mm": {"x": [2, 1], "y": [0, 0], "z": [1e-7, 18446744073709551615]}})",
       "[2.0,1.0][0.0,0.0][1e-7,1.8446744073709552e19]"},
  };
  for (const auto& c : cases) {
    auto box = parse_bbox(c.doc);
    ASSERT_TRUE(box.has_value()) << c.doc;
    EXPECT_EQ(bbox_text(*box), c.mm);
  }
}

TEST(ParseBbox, AnyMissingOrMalformedPartGivesNothing) {
  // The cases are std::string so that the last one can hold a NUL; as a plain C string it would
  // end there and look like a valid document. One bad axis discards the whole box: too few
  // numbers, a quoted number, null, an object in place of an array, or 1e400, which does not fit
  // in a double.
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"bbox": {}})",
      R"({"bbox_mm": [[0, 1], [0, 1], [0, 1]]})",
      R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, 2.5]}})",
      R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, 2.5], "z": [0]}})",
      R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, "2.5"], "z": [0, 1]}})",
      R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, 2.5], "z": [null, 1]}})",
      R"({"bbox_mm": {"x": {"0": 1, "1": 2}, "y": [-2.5, 2.5], "z": [0, 1]}})",
      R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, 2.5], "z": [0, 1e400]}})",
      R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, 2.5], "z": [0, 1]}} trailing)",
      std::string(R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, 2.5], "z": [0, 1]}})") +
          std::string("\0garbage", 8),
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_bbox(c).has_value()) << c;
}

TEST(BboxToMils, RoundsToTwoDecimalsWithTheFixedFactor) {
  const BBox mm = {{{0, 10}, {-2.5, 2.5}, {0, 1.27}}};
  // Rounding treats both signs alike: 2.5 mm is 98.4252 mils, so the limits become -98.43 and
  // 98.43.
  EXPECT_EQ(bbox_text(bbox_to_mils(mm)), "[0.0,393.7][-98.43,98.43][0.0,50.0]");
  // 0.127 mm is 4.99999999 mils before rounding.
  EXPECT_EQ(format_number(mm_to_mils(0.127)), "5.0");
  EXPECT_EQ(format_number(mm_to_mils(-0.127)), "-5.0");
  // 25.4 mm is one inch, hence 1000 mils.
  EXPECT_EQ(format_number(mm_to_mils(25.4)), "1000.0");
}

// Leaves every source unset, so each test adds just the ones it is about.
ChipDir chip_in(const TempDir& tmp, const std::string& mpn) {
  ChipDir chip;
  chip.mpn = mpn;
  chip.dir = tmp.path();
  return chip;
}

TEST(ManifestHints, SourceHintsFollowTheSourcesPresent) {
  TempDir tmp;
  ChipDir chip = chip_in(tmp, "U1");
  auto none = manifest_hints(chip);
  // Without sources there are four general hints followed by the one about null entries. Source
  // hints are inserted from index 4, ahead of that closing hint.
  ASSERT_EQ(none.size(), 5u);
  EXPECT_EQ(none[4].rfind("If a thumbnail entry is `null`", 0), 0u);

  chip.step_source = tmp / "U1.stp";
  chip.footprint_source = tmp / "U1.kicad_mod";
  auto some = manifest_hints(chip);
  ASSERT_EQ(some.size(), 7u);
  // The source is U1.stp, but the hint says U1.step: the path is made from the mpn and a fixed
  // extension, not from the source path.
  EXPECT_EQ(some[4],
            "For 3D inspection: `orvane-step view library/U1/U1.step` opens the source STEP in "
            "an interactive viewer with measure tool + components browser.");
  EXPECT_EQ(some[5],
            "For the Tolvu footprint viewer (measure, pad tooltips, solder-blob jet preview), "
            "point at library/U1/U1.kicad_mod.");

  chip.symbol_source = tmp / "U1.kicad_sym";
  // Order is fixed as model, symbol, footprint. Adding the symbol therefore moves the footprint
  // hint from index 5 to 6.
  auto all = manifest_hints(chip);
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[5],
            "For the interactive symbol with pin tooltips and group highlights, point a Quenvi "
            "at library/U1/U1.kicad_sym.");
  EXPECT_EQ(all[6], some[5]);
}

TEST(ManifestHints, MpnIsInsertedVerbatimEvenWhenItLooksLikeThePlaceholder) {
  TempDir tmp;
  // If inserted text were searched again for the placeholder, this mpn would be replaced
  // repeatedly. It has to come out unchanged in both places.
  ChipDir chip = chip_in(tmp, "{mpn}");
  chip.symbol_source = tmp / "x";
  EXPECT_EQ(manifest_hints(chip)[4],
            "For the interactive symbol with pin tooltips and group highlights, point a Quenvi "
            "at library/{mpn}/{mpn}.kicad_sym.");
}

TEST(BuildManifest, NoOutputsGivesNullEntries) {
  TempDir tmp;
  const Manifest m = build_manifest(chip_in(tmp, "LM358"));
  EXPECT_FALSE(m.thumbnails.symbol.has_value());
  EXPECT_FALSE(m.thumbnails.footprint.has_value());
  EXPECT_FALSE(m.thumbnails.three_d.has_value());
  EXPECT_EQ(m.mpn, "LM358");
}

TEST(BuildManifest, ClockBeforeTheEpochReadsAsTheEpoch) {
  TempDir tmp;
  // 400 days before the epoch gives a negative count, which is held at zero.
  const auto before = std::chrono::system_clock::time_point(std::chrono::hours(-24 * 400));
  EXPECT_EQ(build_manifest(chip_in(tmp, "X"), before).generated_at_iso, "1970-01-01T00:00:00Z");
  // The 999 milliseconds are dropped, not rounded up to the next second.
  const auto later = std::chrono::system_clock::time_point(std::chrono::milliseconds(951782400999));
  EXPECT_EQ(build_manifest(chip_in(tmp, "X"), later).generated_at_iso, "2000-02-29T00:00:00Z");
}

TEST(BuildManifest, OnlyTheSmallAsIsImage) {
  TempDir tmp;
  ChipDir chip = chip_in(tmp, "LM358");
  write_file(tmp / "LM358-3d-iso-sm.png", "12345");
  // The features file is fine, but the bounding box comes with images only.
  write_file(tmp / "LM358-features.json", R"({"bbox_mm": {"x": [0, 1], "y": [0, 1], "z": [0, 1]}})");
  const Manifest m = build_manifest(chip);
  ASSERT_TRUE(m.thumbnails.three_d.has_value());
  const ThreeDThumb& t = *m.thumbnails.three_d;
  ASSERT_TRUE(t.iso[0].has_value());
  EXPECT_EQ(t.iso[0]->path, "LM358-3d-iso-sm.png");
  // The file holds five bytes of plain text, so 160 by 120 follows from the size in the name and
  // not from the image.
  EXPECT_EQ(t.iso[0]->width, 160u);
  EXPECT_EQ(t.iso[0]->height, 120u);
  EXPECT_EQ(t.iso[0]->size_bytes, 5u);
  EXPECT_FALSE(t.iso[1].has_value());
  EXPECT_FALSE(t.iso[2].has_value());
  for (std::size_t o = 0; o < 6; ++o) {
    for (std::size_t s = 0; s < 3; ++s) {
      // Orientation 0 at size 0 is the same file as iso[0]; the other seventeen slots must stay
      // empty.
      EXPECT_EQ(t.orientations[o].sizes[s].has_value(), o == 0 && s == 0) << o << "," << s;
    }
  }
  EXPECT_TRUE(t.bbox_mm.has_value());
}

TEST(BuildManifest, EachOfTheEighteenNamesIsProbed) {
  TempDir tmp;
  ChipDir chip = chip_in(tmp, "Q");
  for (Orientation o : chip::all_orientations) {
    for (PngSize s : chip::all_png_sizes) {
      // Each file gets a different length, from 0 to 17 bytes, so an entry filled from the wrong
      // file shows up in its size. The first is empty and must still count as present.
      write_file(chip::iso_png_path(chip, o, s),
                 std::string(static_cast<std::size_t>(o) * 3 + static_cast<std::size_t>(s), 'x'));
    }
  }
  const Manifest m = build_manifest(chip);
  ASSERT_TRUE(m.thumbnails.three_d.has_value());
  for (Orientation o : chip::all_orientations) {
    for (PngSize s : chip::all_png_sizes) {
      const auto& e = m.thumbnails.three_d->orientations[static_cast<std::size_t>(o)]
                          .sizes[static_cast<std::size_t>(s)];
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->path, chip::iso_png_name("Q", o, s));
      EXPECT_EQ(e->size_bytes, static_cast<std::size_t>(o) * 3 + static_cast<std::size_t>(s));
      EXPECT_EQ(e->width, chip::info(s).width);
    }
  }
  // No features file: both boxes are null.
  EXPECT_FALSE(m.thumbnails.three_d->bbox_mm.has_value());
  EXPECT_FALSE(m.thumbnails.three_d->bbox_mils.has_value());
}

TEST(BuildManifest, DirectoriesWithOutputNamesAreNotOutputs) {
  TempDir tmp;
  ChipDir chip = chip_in(tmp, "D");
  std::filesystem::create_directory(tmp / "D-symbol.svg");
  std::filesystem::create_directory(tmp / "D-3d-iso.png");
  write_file(tmp / "real.svg", "<svg/>");
  // The link's size must be read from its target: the six bytes of "<svg/>", not the length of the
  // link itself. The path stays the link's own name.
  std::filesystem::create_symlink(tmp / "real.svg", tmp / "D-footprint.svg");
  const Manifest m = build_manifest(chip);
  EXPECT_FALSE(m.thumbnails.symbol.has_value());
  EXPECT_FALSE(m.thumbnails.three_d.has_value());
  ASSERT_TRUE(m.thumbnails.footprint.has_value());  // a link to a file counts
  EXPECT_EQ(m.thumbnails.footprint->path, "D-footprint.svg");
  EXPECT_EQ(m.thumbnails.footprint->size_bytes, 6u);
}

TEST(BuildManifest, StpModelStillNamesStepInTheCommand) {
  TempDir tmp;
  ChipDir chip = chip_in(tmp, "TPS");
  chip.step_source = tmp / "TPS.stp";
  write_file(tmp / "TPS-3d-iso.png", "png");
  const Manifest m = build_manifest(chip);
  ASSERT_TRUE(m.thumbnails.three_d.has_value());
  // The command is built from the mpn with ".step", whatever extension the source has.
  EXPECT_EQ(m.thumbnails.three_d->full_fidelity.command, "orvane-step view library/TPS/TPS.step");
}

}  // namespace
}  // namespace vellix::manifest
