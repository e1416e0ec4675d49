// `vellix check` reading the model itself: tiny STEP parts written here with
// OCCT (a body, eight gull-wing feet, a pin-1 dot), placed the way broken
// downloads place them, through the built vellix and vellix-model-probe.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "freshness/state.hpp"
#include "support/catalogue_page.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tools/digest.hpp"

#ifdef VELLIX_PROBE_BINARY
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TDocStd_Document.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#endif

#if defined(VELLIX_PROBE_BINARY) && defined(__SANITIZE_ADDRESS__)
// OCCT's application and handle registries live until exit by design; they
// are not this test's leaks.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

#ifdef VELLIX_PROBE_BINARY

// Where the dot goes: at pin 1's end of the body, at the opposite end, or left out.
enum class Mark { by_pin_one, far_end, none };

// An SO-8 model, y up: feet 0.8 × 0.4 × 0.1 at x = ±2.7, pin 1 at (-2.7, +1.905),
// the body 3.9 × 4.9 from z = 0.1 to 1.5, and a grey dot on its top.
void write_so8(const fs::path& path, Mark mark) {
  Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
  Handle(TDocStd_Document) doc;
  app->NewDocument("MDTV-XCAF", doc);
  struct Part {
    TopoDS_Shape shape;
    Quantity_Color colour;
  };
  const Quantity_Color body(0.15, 0.15, 0.15, Quantity_TOC_sRGB);
  const Quantity_Color metal(0.82, 0.82, 0.82, Quantity_TOC_sRGB);
  const Quantity_Color dot(0.6, 0.6, 0.62, Quantity_TOC_sRGB);
  std::vector<Part> parts;
  parts.push_back({BRepPrimAPI_MakeBox(gp_Pnt(-1.95, -2.45, 0.1), gp_Pnt(1.95, 2.45, 1.5)).Shape(), body});
  for (const double x : {-2.7, 2.7}) {
    for (const double y : {-1.905, -0.635, 0.635, 1.905}) {
      // Each foot is centred on its pad position and stands on z = 0. That makes the model's
      // lowest point 0 before placement, so a z offset of -1 puts it at -1.0.
      parts.push_back({BRepPrimAPI_MakeBox(gp_Pnt(x - 0.4, y - 0.2, 0), gp_Pnt(x + 0.4, y + 0.2, 0.1)).Shape(), metal});
    }
  }
  if (mark != Mark::none) {
    // The dot is 0.5 square and 0.02 high, centred at (-1.15, 1.6) or (-1.15, -1.6). Its base is
    // at z = 1.5, on the top face of the body.
    const double y = mark == Mark::by_pin_one ? 1.6 : -1.6;
    parts.push_back({BRepPrimAPI_MakeBox(gp_Pnt(-1.4, y - 0.25, 1.5), gp_Pnt(-0.9, y + 0.25, 1.52)).Shape(), dot});
  }
  BRep_Builder builder;
  TopoDS_Compound all;
  builder.MakeCompound(all);
  // The same shapes go into the compound here and to AddSubShape below. Sub-shapes are found by
  // identity, so a rebuilt box of equal size would not be recognised and could not be coloured.
  for (const Part& p : parts) builder.Add(all, p.shape);
  Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(doc->Main());
  // Passing false keeps the compound as one shape instead of splitting it into an assembly, so the
  // parts can be given colours as sub-shapes of a single root.
  const TDF_Label root = shapes->AddShape(all, false);
  for (const Part& p : parts) colours->SetColor(shapes->AddSubShape(root, p.shape), p.colour, XCAFDoc_ColorSurf);
  STEPCAFControl_Writer writer;
  writer.SetColorMode(true);
  // These assertions return from the function on failure, which gtest allows only in functions
  // returning void.
  ASSERT_TRUE(writer.Transfer(doc, STEPControl_AsIs));
  ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
  // GetApplication returns one shared application, so the document is closed before the next model
  // is written.
  app->Close(doc);
}

// Builds a footprint that fits the model from write_so8. The caller supplies the placement clause
// for the model and, through copper, the side that holds the pads and the footprint itself.
std::string footprint(const std::string& model_line, const std::string& copper = "F") {
  std::string pads;
  const double left[] = {-1.905, -0.635, 0.635, 1.905};
  for (int i = 0; i < 8; ++i) {
    const double x = i < 4 ? -2.7 : 2.7;
    // Footprint y points down, while the model's points up. Pads 1 to 4 run down the left from
    // -1.905 to 1.905, and 5 to 8 run back up the right, so pad 5 is at (2.7, 1.905). Pad 1 at
    // (-2.7, -1.905) then lies under the model's pin 1 at (-2.7, +1.905).
    const double y = i < 4 ? left[i] : -left[i - 4];
    pads += "  (pad \"" + std::to_string(i + 1) + "\" smd rect (at " + std::to_string(x) + " " +
            std::to_string(y) + ") (size 1.2 0.6) (layers \"" + copper + ".Cu\" \"" + copper + ".Mask\"))\n";
  }
  return "(footprint \"SO8\" (layer \"" + copper + ".Cu\") (attr smd)\n" + pads +
         "  (fp_rect (start -3.7 -2.7) (end 3.7 2.7) (layer \"F.CrtYd\"))\n  (model \"SO8.step\" " + model_line +
         ")\n)\n";
}

// One symbol serves every chip in these tests. Its pins 1 to 8 match the eight pad numbers, and
// its filter "SO*" matches the footprint name SO8, so the pairing of symbol and footprint gives no
// finding of its own.
const std::string kSymbol =
    "(kicad_symbol_lib (version 20231120)\n  (symbol \"SO8\"\n"
    "    (property \"Footprint\" \"Test:SO8\")\n    (property \"ki_fp_filters\" \"SO*\")\n"
    "    (symbol \"SO8_1_1\"\n"
    "      (pin passive line (at 0 0 0) (length 2.54) (number \"1\"))\n"
    "      (pin passive line (at 0 0 0) (length 2.54) (number \"2\"))\n"
    "      (pin passive line (at 0 0 0) (length 2.54) (number \"3\"))\n"
    "      (pin passive line (at 0 0 0) (length 2.54) (number \"4\"))\n"
    "      (pin passive line (at 0 0 0) (length 2.54) (number \"5\"))\n"
    "      (pin passive line (at 0 0 0) (length 2.54) (number \"6\"))\n"
    "      (pin passive line (at 0 0 0) (length 2.54) (number \"7\"))\n"
    "      (pin passive line (at 0 0 0) (length 2.54) (number \"8\"))\n"
    "    )\n  )\n)\n";

// The three models are written once for the suite and shared, while dir_ is new for each test. A
// test calls add to lay out chips under dir_/lib and then check to run the program on them.
class ProbeCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Removes OCCT's stream printers so that its messages do not mix with the test output.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    models_ = new TempDir();
    write_so8(models_->path() / "marked.step", Mark::by_pin_one);
    write_so8(models_->path() / "far.step", Mark::far_end);
    write_so8(models_->path() / "plain.step", Mark::none);
  }
  static void TearDownTestSuite() {
    // Deleted here rather than at exit, and set to null so that no stale pointer remains.
    delete models_;
    models_ = nullptr;
  }

  void add(const std::string& mpn, const std::string& model, const std::string& fp_text) {
    const fs::path d = dir_ / "lib" / mpn;
    fs::create_directories(d);
    write_file(d / (mpn + ".kicad_sym"), kSymbol);
    write_file(d / (mpn + ".kicad_mod"), fp_text);
    // The model is copied under the chip's own name. copy_file throws if the target exists, so add
    // can be called once per mpn in a test.
    fs::copy_file(models_->path() / model, d / (mpn + ".step"));
  }

  ProgramResult check(const std::vector<std::string>& args, const std::string& probe = VELLIX_PROBE_BINARY) {
    // Library, cache and temporary files all lie under dir_. A test therefore starts with an empty
    // cache, while several check calls within it share what earlier ones stored.
    RunOptions o;
    o.env["TESSLING_LIBRARY"] = (dir_ / "lib").string();
    o.env["PATH"] = "/usr/bin:/bin";
    o.env["TMPDIR"] = dir_.path().string();
    o.env["XDG_CACHE_HOME"] = (dir_ / "cache").string();
    o.env["VELLIX_MODEL_PROBE"] = probe;
    std::vector<std::string> all{"check"};
    all.insert(all.end(), args.begin(), args.end());
    return run_vellix(all, o);
  }

  static TempDir* models_;
  TempDir dir_;
};

TempDir* ProbeCheck::models_ = nullptr;

// No shift, scaling or rotation: the model already fits the footprint as built, so this is the
// correct placement.
const std::string kPlaced = "(offset (xyz 0 0 0)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 0))";

TEST_F(ProbeCheck, EachBreakOfTheModelIsNamedByItsOwnFinding) {
  struct Case {
    std::string mpn, model, fp, kind;
  };
  // Every case changes one thing, so one finding is expected. The feet map onto each other after
  // half a turn, so in HALF only the dot shows the error; after a quarter turn the feet miss the
  // pads as well. MARKFAR is placed correctly but has its dot at the wrong end.
  const std::vector<Case> cases{
      {"HALF", "marked.step", footprint("(offset (xyz 0 0 0)) (rotate (xyz 0 0 180))"), "turned"},
      {"QUARTER", "marked.step", footprint("(offset (xyz 0 0 0)) (rotate (xyz 0 0 90))"), "turned"},
      {"SUNK", "marked.step", footprint("(offset (xyz 0 0 -1))"), "sunk"},
      {"FLOATING", "marked.step", footprint("(offset (xyz 0 0 0.5))"), "floating"},
      {"MARKFAR", "far.step", footprint(kPlaced), "pin1_wrong_side"},
      {"BACK", "marked.step", footprint(kPlaced, "B"), "back_side"},
      {"SHIFTED", "marked.step", footprint("(offset (xyz 1.5 0 0))"), "off_centre"},
  };
  for (const Case& c : cases) add(c.mpn, c.model, c.fp);
  const auto r = check({"--json"});
  // Findings make the program exit with 3; the tests below with no findings expect 0.
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  for (const auto& chip : doc["chips"]) {
    const std::string mpn = chip["mpn"];
    // Chips are looked up by mpn, so the test does not depend on the order of the report.
    const auto want = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.mpn == mpn; });
    ASSERT_NE(want, cases.end());
    ASSERT_EQ(chip["findings"].size(), 1u) << chip.dump();
    EXPECT_EQ(chip["findings"][0]["kind"], want->kind) << chip.dump();
    const auto& values = chip["findings"][0]["values"];
    if (mpn == "QUARTER") {
      EXPECT_EQ(values["turn_deg"], 90);
    } else if (mpn == "HALF") {
      EXPECT_EQ(values["turn_deg"], 180);
    } else if (mpn == "SUNK") {
      // The feet start at z = 0 and the offset is -1, so the bottom lies 1 mm below the board.
      EXPECT_DOUBLE_EQ(values["model_bottom_mm"].get<double>(), -1.0);
    }
  }
}

TEST_F(ProbeCheck, RightPartPassesOnItsLeadsAndTheAnswerIsCachedByContent) {
  add("GOOD", "marked.step", footprint(kPlaced));
  add("PLAIN", "plain.step", footprint(kPlaced));
  const auto first = check({});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  // PLAIN has no dot and looks the same after half a turn, so its orientation cannot be decided.
  // That is a remark on an OK line and leaves the exit code at 0.
  EXPECT_EQ(first.out,
            "OK: GOOD: 8 pins ↔ 8 pads; 40 of 40 lead contacts on copper\n"
            "OK: PLAIN: 8 pins ↔ 8 pads; 40 of 40 lead contacts on copper; orientation unknown: the model "
            "has no pin-1 mark and its leads fit turned too\n");
  const std::string svg = read_file(dir_ / "lib" / "GOOD" / "GOOD-fit.svg");
  // The mark was modelled at y = +1.6 and appears at -1.6 because the board's y axis points down.
  EXPECT_NE(svg.find("fill-opacity=\"0.6\""), std::string::npos);  // the lead contacts
  // Pin 1's mark sits on the board at (-1.15, -1.6), beside pad 1.
  EXPECT_NE(svg.find("cx=\"-1.1500\" cy=\"-1.6000\""), std::string::npos) << svg;

  // Without the probe the same models are still read, from the cache.
  const auto again = check({}, (dir_ / "no-probe").string());
  // The probe path names a file that was never created. As the whole output is compared, the
  // contact counts and the remark about the missing mark must both come back from the cache.
  EXPECT_EQ(again.out, first.out);
}

TEST_F(ProbeCheck, AnUnreadableModelFallsBackToItsBoxAndSaysWhy) {
  add("JUNK", "marked.step", footprint(kPlaced));
  // Replaces the good model that add has just copied with text that starts like a STEP file but
  // cannot be parsed.
  write_file(dir_ / "lib" / "JUNK" / "JUNK.step", "ISO-10303-21;\nDATA;\n#1=GARBAGE(((;\n");
  // This box has the real model's limits: the feet reach 2.7 + 0.4 = 3.1 in x and the body 2.45 in
  // y. It is centred on zero like the courtyard, so the fallback has nothing to object to and the
  // exit code stays 0.
  write_file(dir_ / "lib" / "JUNK" / "JUNK-features.json",
             R"({"bbox_mm": {"x": [-3.1, 3.1], "y": [-2.45, 2.45], "z": [0, 1.5]}})");
  const auto r = check({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "OK: JUNK: 8 pins ↔ 8 pads; model box centred on the courtyard; model geometry not read "
            "(not a readable STEP file), placed by its box\n");
}

// The catalogue takes a chip's card from the last page's memo only while
// the measurement its check used is the same cache entry: once that entry is
// gone, the card is made again (here: the sunk model is no longer seen).
TEST_F(ProbeCheck, ACatalogueCardFollowsTheModelMeasurementItUsed) {
  add("SUNK", "marked.step", footprint("(offset (xyz 0 0 -1))"));
  const fs::path lib = dir_ / "lib";
  const fs::path step = lib / "SUNK" / "SUNK.step";
  // What a 3D render records of the model: its print and digest.
  struct stat st {};
  // Must run after add, since size, time and digest have to describe the file as it now lies in
  // the library.
  ASSERT_EQ(::stat(step.c_str(), &st), 0);
  freshness::ChipState state;
  // The time is stored as nanoseconds in one integer: seconds times 1'000'000'000 plus the
  // nanosecond part. The cast to 64 bits comes before the multiplication so that the product fits.
  state.kinds["3d"].sources.push_back(
      {"SUNK.step", static_cast<std::uint64_t>(st.st_size),
       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
       tools::sha256_hex(read_file(step))});
  write_file(lib / "SUNK" / ".thumb-state.json", freshness::state_document(state));
  ASSERT_EQ(check({}).exit_code, 3);  // measures the model, into the cache

  // Writes the catalogue and returns the text of d0.js from the generation that index.html points
  // to. The lambda returns a value, so it can use EXPECT but not ASSERT.
  auto page = [&] {
    const auto r = write_catalogue_settled(lib, dir_ / "cache");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(page_generation(lib / "index.html") / "d0.js");
  };
  // Confirms that the card shows the finding first; without this, its absence later would prove
  // nothing.
  ASSERT_NE(page().find("\"sunk\""), std::string::npos);
  // Removes only the stored measurements. The model, the footprint and the earlier page stay as
  // they were, so a card reused from that page would still say "sunk".
  fs::remove_all(dir_ / "cache" / "vellix" / "model-probe");
  const std::string again = page();
  EXPECT_EQ(again.find("\"sunk\""), std::string::npos) << again;
  fs::remove_all(lib / ".index.data");
  // With .index.data gone too, the page is made afresh and must equal the previous one, so that
  // one did not depend on data left from earlier runs.
  EXPECT_EQ(page(), again);
}

#else

// Keeps a visible, skipped entry in the results when the suite is not compiled. It can use the
// fixture's name because only one of the two branches is ever built; gtest does not allow TEST and
// TEST_F to share a suite.
TEST(ProbeCheck, SkippedWithoutOcct) { GTEST_SKIP() << "vellix-model-probe is not built (no OCCT)"; }

#endif

}  // namespace
}  // namespace vellix::testing
