// vellix end to end with KiCad's own kicad-cli: the sample library's footprints and symbols,
// and a part in KiCad 9's own syntax (tests/fixtures/kicad9/PD9), rendered by `vellix scan`
// through the real plotter (and the service-quorral stand-in over it).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vellix::testing::read_file;
using vellix::testing::TempDir;
using vellix::testing::write_file;

struct Part {
  std::string mpn;
  fs::path sources;     // the directory holding MPN.kicad_sym and MPN.kicad_mod
  std::string ref;      // the reference as KiCad draws an unannotated one
  std::string value;
};

const std::vector<Part>& parts() {
  static const std::vector<Part> all = [] {
    const fs::path samples = fs::path(VELLIX_SOURCE_DIR) / "samples" / "library";
    std::vector<Part> p = {{"LM358", samples / "LM358", "U?A", "LM358"},
                           {"NE555", samples / "NE555", "U?", "NE555"},
                           {"ATtiny85-20SU", samples / "ATtiny85-20SU", "U?", "ATtiny85-20SU"},
                           {"TPS62130", samples / "TPS62130", "U?", "TPS62130"}};
    p.push_back({"PD9", fs::path(VELLIX_SOURCE_DIR) / "tests/fixtures/kicad9/PD9", "D?", "PD9-Photodiode"});
    return p;
  }();
  return all;
}

struct ViewBox {
  double x = 0, y = 0, w = 0, h = 0;
};

bool read_view_box(const std::string& svg, ViewBox& box) {
  const auto at = svg.find("viewBox=\"");
  return at != std::string::npos &&
         std::sscanf(svg.c_str() + at, "viewBox=\"%lf %lf %lf %lf\"", &box.x, &box.y, &box.w, &box.h) == 4;
}

// The pen points of the stroked text that follows the searchable copy of `text` (the
// theme has removed the <desc> naming it); empty when it is not drawn.
std::vector<std::pair<double, double>> text_points(const std::string& svg, const std::string& text) {
  std::vector<std::pair<double, double>> out;
  const auto copy = svg.find(">" + text + "</text>");
  if (copy == std::string::npos) return out;
  const auto at = svg.find("<g class=\"stroked-text\">", copy);
  if (at == std::string::npos) return out;
  const auto end = svg.find("</g>", at);
  for (auto d = svg.find(" d=\"", at); d < end; d = svg.find(" d=\"", d + 1)) {
    std::string path = svg.substr(d + 4, svg.find('"', d + 4) - d - 4);
    for (char& c : path) {
      if (c == 'M' || c == 'L' || c == '\n' || c == ',') c = ' ';
    }
    double x = 0, y = 0;
    int used = 0;
    for (const char* p = path.c_str(); std::sscanf(p, "%lf %lf%n", &x, &y, &used) == 2; p += used) {
      out.emplace_back(x, y);
    }
  }
  return out;
}

class RealKicad : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VELLIX_COMPANIONS_BUILT
    GTEST_SKIP() << "the companion programs are not part of this build";
#endif
    if (!vellix::testing::real_kicad_cli_installed()) {
      GTEST_SKIP() << "KiCad's kicad-cli is not installed (scripts/install-deps.sh installs it)";
    }
  }
};

TEST_F(RealKicad, ScanRendersFootprintsAndSymbolsThroughKicadCli) {
  TempDir tmp;
  const fs::path lib = tmp / "library";
  for (const Part& part : parts()) {
    const fs::path chip = lib / part.mpn;
    fs::create_directories(chip);
    for (const char* ext : {".kicad_sym", ".kicad_mod"}) {
      fs::copy_file(part.sources / (part.mpn + ext), chip / (part.mpn + ext));
    }
    write_file(chip / ".thumb-pending", "");
  }
  vellix::testing::RunOptions options;
  options.env = vellix::testing::private_kicad_env((tmp / "kicad").string());
  options.env["PATH"] = vellix::testing::companions_bin() + ":/usr/bin:/bin";
  options.env["TESSLING_LIBRARY"] = lib.string();
  options.env["TMPDIR"] = tmp.path().string();
  options.env["NO_COLOR"] = "1";
  const auto r = vellix::testing::run_vellix({"scan", "--jobs", "2"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  for (const Part& part : parts()) {
    SCOPED_TRACE(part.mpn);
    const fs::path chip = lib / part.mpn;
    ASSERT_TRUE(fs::exists(chip / (part.mpn + "-footprint.svg"))) << r.out << r.err;
    ASSERT_TRUE(fs::exists(chip / (part.mpn + "-symbol.svg"))) << r.out << r.err;

    // The footprint: copper without the paste and mask over it, no text, and the frame
    // fitted to the drawing (no sample part is more than 11 mm across).
    const std::string fp = read_file(chip / (part.mpn + "-footprint.svg"));
    EXPECT_NE(fp.find("fill:#C83434;"), std::string::npos);
    for (const char* gone : {"#D864FF", "#B4A09A", "stroked-text", "<text", "<title>", " date "}) {
      EXPECT_EQ(fp.find(gone), std::string::npos) << gone;
    }
    ViewBox box;
    ASSERT_TRUE(read_view_box(fp, box));
    EXPECT_LT(std::max(box.w, box.h), 11.0);
    if (part.mpn == "PD9") {
      EXPECT_NE(fp.find(R"x(viewBox="13.9312 1.1232 4.2950 3.1500")x"), std::string::npos) << fp.substr(0, 600);
    }

    // The symbol: KiCad drew the reference and value the wrapper placed, and the crop
    // holds every point of both.
    const std::string sym = read_file(chip / (part.mpn + "-symbol.svg"));
    ASSERT_TRUE(read_view_box(sym, box));
    EXPECT_LT(box.w, 80.0);
    for (const std::string& field : {part.ref, part.value}) {
      const auto points = text_points(sym, field);
      EXPECT_FALSE(points.empty()) << field << " is not drawn";
      for (const auto& [x, y] : points) {
        EXPECT_TRUE(x >= box.x && x <= box.x + box.w && y >= box.y && y <= box.y + box.h)
            << field << " reaches " << x << "," << y << " outside the crop";
      }
    }
    // Not the generic reference KiCad falls back on.
    if (part.ref != "U?") {
      EXPECT_EQ(sym.find(">U?</text>"), std::string::npos);
    }
    EXPECT_EQ(sym.find(" date "), std::string::npos);
  }
}

}  // namespace
