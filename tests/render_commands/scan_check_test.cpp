// `scan --check`: every chip the scan renders is also checked; plain `scan`
// stays as it was.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// The rig's tarnmesh measures every model as x 0..10, y -2.5..2.5, z 0..1.27;
// this footprint's courtyard sits around it and its one pad matches the
// rig's one-pin symbol.
const char* const kAgreeingFootprint =
    "(footprint \"A\" (fp_rect (start -0.5 -3) (end 10.5 3) (layer \"F.CrtYd\"))\n"
    "  (pad \"3\" smd rect (at 5 0) (size 1 1) (layers \"F.Cu\")))\n";

TEST(ScanCheck, ChecksEachRenderedChipAndEndsThreeOnFindings) {
  RenderRig rig;
  rig.add_chip("A", {}, true);
  write_file(rig.chip("A") / "A.kicad_mod", kAgreeingFootprint);
  rig.add_chip("B", {}, true);  // its footprint has no pad for the symbol's pin 3
  rig.add_chip("idle", {}, false);

  const auto r = rig.vellix({"scan", "--check"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const auto out = lines_of(r.out);
  // The rig's model is no real STEP: the check says so and places its box.
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "OK: A: 1 pin ↔ 1 pad; model box centred on the courtyard; model geometry not "
                      "read (not a readable STEP file), placed by its box"),
            out.end())
      << r.out;
  EXPECT_EQ(out.back(), "OK: processed 2 pending chip(s)");
  EXPECT_NE(r.err.find("WARN: B: 1 pin without a pad: 3\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(rig.chip("A") / "A-fit.svg"));
  EXPECT_TRUE(fs::exists(rig.chip("B") / "B-fit.svg"));
  EXPECT_FALSE(fs::exists(rig.chip("idle") / "idle-fit.svg"));
}

// The chip lines carry what `check --json` says of each chip, whether the
// chips run one after another or together; the findings' WARN lines stay.
TEST(ScanCheck, JsonChipLinesCarryTheirFindings) {
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    RenderRig rig;
    rig.add_chip("A", {}, true);
    write_file(rig.chip("A") / "A.kicad_mod", kAgreeingFootprint);
    rig.add_chip("B", {}, true);
    const auto r = rig.vellix({"scan", "--json", "--check", "--jobs", jobs});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("WARN: B: 1 pin without a pad: 3\n"), std::string::npos) << r.err;
    const auto checked = nlohmann::json::parse(rig.vellix({"check", "--json"}).out);
    std::size_t chip_lines = 0;
    for (const auto& doc : json_lines(r.out)) {
      if (doc["type"] != "chip") continue;
      ++chip_lines;
      const auto& entry = doc["mpn"] == "A" ? checked["chips"][0] : checked["chips"][1];
      EXPECT_EQ(doc["check"], entry) << doc.dump();
    }
    EXPECT_EQ(chip_lines, 2u);
  }
}

TEST(ScanCheck, PlainScanNeitherChecksNorWritesTheFitPicture) {
  RenderRig rig;
  rig.add_chip("B", {}, true);
  const auto r = rig.vellix({"scan"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.find("pin without a pad"), std::string::npos);
  EXPECT_FALSE(fs::exists(rig.chip("B") / "B-fit.svg"));
}

}  // namespace
}  // namespace vellix::testing
