/*
 * Builds small chip directories in a temporary place, makes their manifest at a fixed time and
 * compares the result with literal text. The main path goes from sample_chip through
 * write_manifest to the file on disk, which must equal expected_document byte for byte. Other
 * tests cover an existing file, a failing write and the generic JSON value, whose members come out
 * sorted instead of in file order.
 */
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manifest/json_writer.hpp"
#include "manifest/manifest.hpp"
#include "support/temp_dir.hpp"
#include "tools/build_config.hpp"

namespace vellix::manifest {
namespace {

using chip::ChipDir;
using testing::TempDir;
using testing::write_file;

// A fixed clock makes a byte comparison possible: 1700000000 seconds after the epoch is
// 2023-11-14T22:13:20Z, the time written in the expected text.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// A chip with a symbol and a model, the symbol thumbnail, the default 3D
// image and a features file; no footprint at all.
ChipDir sample_chip(const TempDir& tmp) {
  ChipDir chip;
  chip.mpn = "LM358";
  chip.dir = tmp.path();
  // The two source paths are only set; no file is created at either. That is enough for the 3D and
  // symbol hints to appear in the expected document.
  chip.symbol_source = tmp / "LM358.kicad_sym";
  chip.step_source = tmp / "LM358.step";
  // File contents are chosen for their length: "<svg/>" gives sizeBytes 6 and "PNGDATA" gives 7.
  // Since the second is no real image, the expected 320 by 240 cannot have been read from its
  // pixels.
  write_file(tmp / "LM358-symbol.svg", "<svg/>");
  write_file(tmp / "LM358-3d-iso.png", "PNGDATA");
  // These limits appear in the document in both units. In mils, 10 mm is 393.7008 and becomes
  // 393.7, 2.5 mm is 98.4252 and becomes 98.43, and 1.27 mm is 50.0.
  write_file(tmp / "LM358-features.json",
             R"({"bbox_mm": {"x": [0, 10], "y": [-2.5, 2.5], "z": [0, 1.27]}})");
  return chip;
}

std::string expected_document() {
  // The raw string needs its own delimiter, because text such as "(Quenvi)" followed by a quote
  // would end a plain one. The default image is listed twice, under "iso" and under the "asIs"
  // orientation, while the other five orientations keep their labels with null sizes. No newline
  // follows the last brace.
  std::string text = R"JSON({
  "mpn": "LM358",
  "generatedBy": "vellix",
  "generatedByVersion": "0.5.1",
  "generatedAtIso": "2023-11-14T22:13:20Z",
  "palette": {
    "canvasBg": "#0d1117",
    "bodyFill": "#1a2332",
    "bodyFillGrad": "#141c27",
    "bodyStroke": "#30363d",
    "pinWire": "#4a5568",
    "pinName": "#ffffff",
    "pinNumber": "#8b949e",
    "groupLabel": "#E6B450",
    "groupLabelHover": "#FFD180",
    "accentTeal": "#00b8b0",
    "accentTealBright": "#00e6dc",
    "padFill": "#C83434",
    "padStroke": "#ef5350",
    "padNumber": "#ffffff",
    "courtyard": "#FF26E2",
    "silkscreen": "#00cccc",
    "fabOutline": "#6e7681",
    "gridLine": "rgba(255,255,255,0.025)",
    "glow": "rgba(0,184,176,0.06)"
  },
  "thumbnails": {
    "symbol": {
      "format": "svg",
      "path": "LM358-symbol.svg",
      "sizeBytes": 6,
      "fullFidelity": {
        "tool": "symbol-creator (Quenvi)",
        "command": "POST @BASE@/sym/create with this chip's pin metadata, then open <MPN>-viewer.html. Or for an existing .kicad_sym, run the ostrel generateBrandedViewer pipeline (ostrel/symbol-creator/lib/viewer-gen.js).",
        "description": "Interactive Quenvi — pin hover tooltips, group highlights, click-to-pin sticky info, datasheet link, zoom/fit controls."
      }
    },
    "footprint": null,
    "threeD": {
      "format": "png",
      "pose": "iso",
      "iso": {
        "sm": null,
        "md": {
          "path": "LM358-3d-iso.png",
          "width": 320,
          "height": 240,
          "sizeBytes": 7
        },
        "lg": null
      },
      "orientations": {
        "asIs": {
          "label": "as-is (Z-up canonical)",
          "rotation": "identity",
          "sizes": {
            "sm": null,
            "md": {
              "path": "LM358-3d-iso.png",
              "width": 320,
              "height": 240,
              "sizeBytes": 7
            },
            "lg": null
          }
        },
        "zDown": {
          "label": "Z-down (R_x(π))",
          "rotation": "R_x(π)",
          "sizes": {
            "sm": null,
            "md": null,
            "lg": null
          }
        },
        "yUp": {
          "label": "Y-up (R_x(+π/2))",
          "rotation": "R_x(+π/2)",
          "sizes": {
            "sm": null,
            "md": null,
            "lg": null
          }
        },
        "yDown": {
          "label": "Y-down (R_x(-π/2))",
          "rotation": "R_x(-π/2)",
          "sizes": {
            "sm": null,
            "md": null,
            "lg": null
          }
        },
        "xUp": {
          "label": "X-up (R_y(-π/2))",
          "rotation": "R_y(-π/2)",
          "sizes": {
            "sm": null,
            "md": null,
            "lg": null
          }
        },
        "xDown": {
          "label": "X-down (R_y(+π/2))",
          "rotation": "R_y(+π/2)",
          "sizes": {
            "sm": null,
            "md": null,
            "lg": null
          }
        }
      },
      "bboxMm": [
        [
          0.0,
          10.0
        ],
        [
          -2.5,
          2.5
        ],
        [
          0.0,
          1.27
        ]
      ],
      "bboxMils": [
        [
          0.0,
          393.7
        ],
        [
          -98.43,
          98.43
        ],
        [
          0.0,
          50.0
        ]
      ],
      "fullFidelity": {
        "tool": "orvane-step",
        "command": "orvane-step view library/LM358/LM358.step",
        "description": "Interactive STEP viewer — Fusion 360-feel components browser, smart-pick measure tool (mm + mils + angle), hover-inspect, geometry-based pin/contact detection (LGA, BGA, QFN, SOIC, through-hole). Backed by service-tarnmesh's same OCCT pipeline."
      }
    }
  },
  "hints": [
    "These thumbnails are sized for index / card / tooltip views. When the user clicks on one to see the full version, hand off to the matching full-fidelity tool listed in `thumbnails.<kind>.full_fidelity`.",
    "Vector thumbnails (symbol, footprint) scale infinitely — render at any size with no quality loss. The 3D PNG comes in three preset sizes (sm/md/lg); pick by the consuming UI's container width.",
    "All thumbnails share the canonical Orvane dark palette declared in `palette` — match your surrounding UI to it (e.g. card bg `palette.canvas_bg`, accent links `palette.accent_teal_bright`) so thumbnails don't visually clash.",
    "The dark canvas + 2.54 mm PCB grid + faint teal radial glow are baked into the SVGs (so they look correct standalone). If your container already provides those (e.g. Quenvi), don't double up.",
    "For 3D inspection: `orvane-step view library/LM358/LM358.step` opens the source STEP in an interactive viewer with measure tool + components browser.",
    "For the interactive symbol with pin tooltips and group highlights, point a Quenvi at library/LM358/LM358.kicad_sym.",
    "If a thumbnail entry is `null` in this manifest, the source file (.kicad_sym / .kicad_mod / .step) wasn't present in the chip dir at render time. tessling should populate it."
  ]
})JSON";
  const std::string base = "@BASE@";
  // The base address is a build setting, so the expected text takes it from the same constant.
  // Only the first marker is replaced, and the text has just one. If the marker were removed, find
  // would return npos and replace would throw std::out_of_range.
  text.replace(text.find(base), base.size(), tools::build::symbol_creator_base);
  return text;
}

TEST(WriteManifest, WritesTheDocumentByteForByte) {
  TempDir tmp;
  const ChipDir chip = sample_chip(tmp);
  auto written = write_manifest(chip, kNow);
  // Stops the test before *written is used, since a failed result has no path to read. The message
  // prints the chain of errors.
  ASSERT_TRUE(written.ok()) << written.error().describe_chain();
  EXPECT_EQ(*written, tmp / "LM358-thumbs.json");
  EXPECT_EQ(testing::read_file(*written), expected_document());
}

TEST(WriteManifest, ReplacesAnOlderFileWhole) {
  TempDir tmp;
  ChipDir chip;
  chip.mpn = "E";
  chip.dir = tmp.path();
  // The old content is far longer than the new manifest, so a write that did not shorten the file
  // would leave a tail of x characters behind.
  write_file(tmp / "E-thumbs.json", std::string(20000, 'x'));
  auto written = write_manifest(chip, kNow);
  ASSERT_TRUE(written.ok());
  const std::string text = testing::read_file(*written);
  // The closing brace must be the last byte, which rules out both leftovers and an added newline.
  EXPECT_EQ(text.back(), '}');
  // Looks for eleven x characters in a row, a run that could only come from the old content.
  EXPECT_EQ(text.find('x' + std::string(10, 'x')), std::string::npos);
  // This chip has no output files, yet the three thumbnail keys are still written, each with null.
  EXPECT_NE(text.find("\"symbol\": null,\n    \"footprint\": null,\n    \"threeD\": null\n"),
            std::string::npos);
}

TEST(WriteManifest, FailureCarriesTheSystemErrorText) {
  TempDir tmp;
  ChipDir chip;
  chip.mpn = "E";
  chip.dir = tmp.path();
  // A directory in the manifest's place makes the write fail for any user.
  std::filesystem::create_directory(tmp / "E-thumbs.json");
  auto written = write_manifest(chip, kNow);
  ASSERT_FALSE(written.ok());
  // The message is the system's text for EISDIR by itself, with no path or prefix, so the
  // comparison can be exact.
  EXPECT_EQ(written.error().message(), "Is a directory");
}

TEST(ToJson, GenericValueSortsMembersByKey) {
  TempDir tmp;
  const Manifest m = build_manifest(sample_chip(tmp), kNow);
  // to_json returns a value that sorts its members, so this text differs in order from the file,
  // which starts with "mpn".
  const std::string compact = compact_json(to_json(m));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // does not scan the long text.
  EXPECT_EQ(compact.rfind(R"({"generatedAtIso":"2023-11-14T22:13:20Z","generatedBy":"vellix",)"
                          R"("generatedByVersion":"0.5.1","hints":["These thumbnails)",
                          0),
            0u);
  EXPECT_NE(compact.find(R"("palette":{"accentTeal":"#00b8b0","accentTealBright":"#00e6dc",)"
                         R"("bodyFill":"#1a2332",)"),
            std::string::npos);
  // "bboxMils" comes before "bboxMm" because i sorts before m; the file has them the other way
  // round.
  EXPECT_NE(compact.find(R"("threeD":{"bboxMils":[[0.0,393.7],[-98.43,98.43],[0.0,50.0]],)"
                         R"("bboxMm":[[0.0,10.0],[-2.5,2.5],[0.0,1.27]],"format":"png",)"
                         R"("fullFidelity":{"command":"orvane-step view library/LM358/LM358.step")"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("md":{"height":240,"path":"LM358-3d-iso.png","sizeBytes":7,"width":320})"),
            std::string::npos);
  // Same members and values as the file, whatever the order.
  EXPECT_EQ(nlohmann::json::parse(compact), nlohmann::json::parse(manifest_text(m)));
}

}  // namespace
}  // namespace vellix::manifest
