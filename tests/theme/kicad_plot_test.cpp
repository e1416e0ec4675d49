// The footprint theme on a real KiCad 9 plot (tests/fixtures/kicad9/PD9-fp-export.svg, written
// by `kicad-cli fp export svg` from tests/fixtures/kicad9/PD9/PD9.kicad_mod): the drawing sits
// in a translate/scale group, a turned text in a rotate group, the long value widens the page,
// and paste and mask lie over the copper.

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "theme/extent.hpp"
#include "theme/layers.hpp"
#include "theme/theme.hpp"

namespace {

using vellix::theme::drop_paste_and_mask;
using vellix::theme::Framing;
using vellix::theme::theme_footprint_svg;

std::string fixture() {
  return vellix::testing::read_file(std::string(VELLIX_SOURCE_DIR) +
                                    "/tests/fixtures/kicad9/PD9-fp-export.svg");
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(KicadPlot, FitsTheFootprintAndShowsItsCopper) {
  const std::string plot = fixture();
  // The page as KiCad wrote it: 32 mm wide for the value text.
  ASSERT_NE(plot.find(R"x(width="32.1818mm" height="5.4356mm" viewBox="0.0000 0.0000 32.1818 5.4356")x"),
            std::string::npos);
  const std::string themed = theme_footprint_svg(plot, Framing::fit_drawing);
  // Silkscreen (-1.67 .. 1.625 with its pen) and courtyard (-1.075 .. 1.075), 0.5 mm around.
  EXPECT_NE(themed.find(R"x(<svg)x"), std::string::npos);
  EXPECT_NE(themed.find(R"x(width="4.2950mm" height="3.1500mm" viewBox="13.9312 1.1232 4.2950 3.1500")x"),
            std::string::npos)
      << themed.substr(0, 800);
  EXPECT_EQ(count(themed, "fill:#C83434;"), 2u);
  for (const char* overlay : {"#D864FF", "#B4A09A"}) EXPECT_EQ(themed.find(overlay), std::string::npos) << overlay;
  EXPECT_EQ(themed.find("stroked-text"), std::string::npos);
  EXPECT_EQ(themed.find("<text"), std::string::npos);
  // A hand-made drawing keeps its frame and everything it paints.
  const std::string kept = theme_footprint_svg(plot, Framing::keep);
  EXPECT_NE(kept.find(R"x(viewBox="0.0000 0.0000 32.1818 5.4356")x"), std::string::npos);
  EXPECT_EQ(count(kept, "fill:#D864FF;"), 2u);
  EXPECT_EQ(count(kept, "fill:#B4A09A;"), 2u);
}

TEST(KicadPlot, DropsPasteAndMaskShapesAndNothingElse) {
  const std::string plot = fixture();
  const std::string dropped = drop_paste_and_mask(plot);
  EXPECT_EQ(count(dropped, "<path"), count(plot, "<path") - 4);
  EXPECT_EQ(count(dropped, "fill:#C83434;"), 2u);
  EXPECT_EQ(count(dropped, "<g"), count(plot, "<g"));
  EXPECT_EQ(count(dropped, "</g>"), count(plot, "</g>"));
  // Each dropped shape took its own lines and nothing around them.
  EXPECT_EQ(dropped.find("\n\n"), plot.find("\n\n"));
}

TEST(DropPasteAndMask, ByPaintOwnOrInherited) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"nothing to drop comes back byte for byte",
       "<svg>\n<g style=\"fill:#C83434\">\n<circle r=\"1\" /> \n</g>\n</svg>",
       "<svg>\n<g style=\"fill:#C83434\">\n<circle r=\"1\" /> \n</g>\n</svg>"},
      {"a mask group's circles go, the group and a copper path inside it stay",
       "<g style=\"fill:#02FFEE; fill-opacity:0.4000; stroke:none;\">\n<circle cx=\"1\" r=\"1\" /> \n"
       "<path style=\"fill:#C83434; stroke:none;\"\nd=\"M 0,0 1,1 Z\" /> \n</g>",
       "<g style=\"fill:#02FFEE; fill-opacity:0.4000; stroke:none;\">\n"
       "<path style=\"fill:#C83434; stroke:none;\"\nd=\"M 0,0 1,1 Z\" /> \n</g>"},
      {"front and back paste, lower case, several on a line",
       "<svg><path style=\"fill:#b4a09a\" d=\"M0 0\"/><path style=\"fill:#00C2C2\" d=\"M0 0\"/>x</svg>",
       "<svg>x</svg>"},
      {"a stroke-only overlay outline goes", "<g style=\"fill:none; stroke:#D864FF;\"><path d=\"M0 0 L1 1\"/></g>",
       "<g style=\"fill:none; stroke:#D864FF;\"></g>"},
      {"overlay fill with a copper stroke stays",
       "<path style=\"fill:#D864FF; stroke:#C83434\" d=\"M0 0\"/>",
       "<path style=\"fill:#D864FF; stroke:#C83434\" d=\"M0 0\"/>"},
      {"an element with a body goes whole", "<svg><rect fill=\"#D864FF\" width=\"1\"><title>t</title></rect></svg>",
       "<svg></svg>"},
      {"inside a comment nothing is touched", "<!-- <path style=\"fill:#D864FF\"/> -->",
       "<!-- <path style=\"fill:#D864FF\"/> -->"},
      {"an unclosed tag ends the walk", "<path style=\"fill:#D864FF\" d=\"M0 0\"/><path d=\"", "<path d=\""},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_paste_and_mask(c.in), c.out) << c.name;
}

}  // namespace
