#include "render_sym/symbol_export.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chip/layout.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vellix::render_sym;
using vellix::chip::ChipDir;
using vellix::testing::EnvGuard;
using vellix::testing::lines_of;
using vellix::testing::read_file;
using vellix::testing::TempDir;
using vellix::testing::write_file;
using vellix::testing::write_script;

namespace {

// The first symbol of the library below: nested units, a pin, and quoted
// values holding lone parentheses of both kinds.
const std::string first_block =
    "(symbol \"LM358\" (in_bom yes) (on_board yes)\n"
    "    (property \"Reference\" \"U\" (id 0) (at 0 5.08 0)\n"
    "      (effects (font (size 1.27 1.27)))\n"
    "    )\n"
    "    (property \"Datasheet\" \"https://example.com/docget.jsp?did=14118&prodName=TLP184(SE\" "
    "(id 3) (at 0 0 0))\n"
    "    (property \"Description\" \"gain :-) \\\"quoted (\\\" done\" (id 4) (at 0 0 0))\n"
    "    (symbol \"LM358_0_1\"\n"
    "      (rectangle (start -5.08 7.62) (end 5.08 -7.62)\n"
    "        (stroke (width 0.254) (type default))\n"
    "        (fill (type background))\n"
    "      )\n"
    "    )\n"
    "    (symbol \"LM358_1_1\"\n"
    "      (pin input line (at -7.62 2.54 0) (length 2.54)\n"
    "        (name \"+\" (effects (font (size 1.27 1.27))))\n"
    "        (number \"3\" (effects (font (size 1.27 1.27))))\n"
    "      )\n"
    "    )\n"
    "  )";

// A second, much larger symbol: a crop that looked past the first symbol
// would grow to its extent.
const std::string library_text =
    "(kicad_symbol_lib (version 20211014) (generator kicad_symbol_editor)\n  " + first_block +
    "\n  (symbol \"HUGE\" (in_bom yes) (on_board yes)\n"
    "    (symbol \"HUGE_0_1\" (rectangle (start -50 50) (end 50 -50)))\n"
    "  )\n)\n";

// What a plotter of the whole A4 wrapper sheet writes, in KiCad's colours.
const std::string sheet_svg =
    "<?xml version=\"1.0\" standalone=\"no\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"297.0022mm\" height=\"210.0072mm\" "
    "viewBox=\"0.0000 0.0000 297.0022 210.0072\">\n"
    "<title>SVG Image created as wrapper.svg</title>\n"
    "<rect x=\"0\" y=\"0\" width=\"297.0022\" height=\"210.0072\" fill=\"white\" />\n"
    "<g style=\"fill:#F5F4EF; fill-opacity:1.0;stroke:#F5F4EF; stroke-opacity:1.0;\">\n"
    "<rect x=\"0\" y=\"0\" width=\"297\" height=\"210\" />\n"
    "</g>\n"
    "<g style=\"fill:#FFFFC2; stroke:#840000;\"><path d=\"M90.92 92.38 L109.08 92.38\"/></g>\n"
    "</svg>\n";

// A chip directory, a scratch TMPDIR and a bin directory first on PATH, all
// inside one TempDir so parallel runs never meet.
struct SymbolRig {
  TempDir root;
  fs::path bin = root / "bin";
  fs::path scratch = root / "scratch";
  fs::path log = root / "log";
  ChipDir chip;
  EnvGuard path_env{"PATH", (root / "bin").string() + ":/usr/bin:/bin"};
  EnvGuard tmp_env{"TMPDIR", (root / "scratch").string()};

  SymbolRig() {
    fs::create_directories(bin);
    fs::create_directories(scratch);
    fs::create_directories(log);
    chip.mpn = "LM358";
    chip.dir = root / "lib" / "LM358";
    fs::create_directories(chip.dir);
    chip.symbol_source = chip.dir / "LM358.kicad_sym";
    write_file(*chip.symbol_source, library_text);
    write_file(root / "sheet.svg", sheet_svg);
  }

  std::string pid() const { return std::to_string(::getpid()); }
  fs::path wrapper_path() const { return scratch / ("vellix-sym-LM358-" + pid() + ".kicad_sch"); }
  fs::path svg_path() const { return scratch / ("vellix-sym-LM358-" + pid() + ".svg"); }
  fs::path thumbnail() const { return vellix::chip::symbol_svg_path(chip); }

  // A stand-in plotter: records its arguments, a copy of the schematic it was
  // given and that file's permission bits, then does `action` ($6 is --out's value).
  void install_plotter(const std::string& action) {
    const std::string to = " > '" + log.string() + "/";
    std::string body;
    body += "printf '%s\\n' \"$@\"" + to + "args'\n";
    body += "cat \"$4\"" + to + "wrapper'\n";
    body += "stat -c %a \"$4\"" + to + "mode'\n";
    write_script(bin / "service-quorral", body + action + "\n");
  }
  std::string plot_sheet() const { return "cat '" + (root / "sheet.svg").string() + "' > \"$6\""; }
};

}  // namespace

TEST(ExtractSymbol, TakesFirstSymbolWithItsUnits) {
  const auto sym = extract_symbol(library_text);
  ASSERT_TRUE(sym.has_value());
  EXPECT_EQ(sym->name, "LM358");
  EXPECT_EQ(sym->block, first_block);
}

TEST(ExtractSymbol, KiCad9Library) {
  const std::string text =
      read_file(fs::path(VELLIX_SOURCE_DIR) / "tests/fixtures/kicad9/PD9/PD9.kicad_sym");
  const auto sym = extract_symbol(text);
  ASSERT_TRUE(sym.has_value());
  EXPECT_EQ(sym->name, "PD9");
  EXPECT_EQ(sym->block.rfind("(symbol \"PD9\"\n\t\t(pin_numbers\n\t\t\t(hide yes)", 0), 0u);
  const std::string ending = "\t\t(embedded_fonts no)\n\t)";
  ASSERT_GE(sym->block.size(), ending.size());
  EXPECT_EQ(sym->block.substr(sym->block.size() - ending.size()), ending);
  // Its wrapper places the photodiode as "D?", the value beneath it.
  const std::string wrapper = wrapper_schematic(sym->name, sym->block);
  EXPECT_NE(wrapper.find("(property \"Reference\" \"D?\" (id 0) (at 100 96.19 0)"), std::string::npos)
      << wrapper;
  EXPECT_NE(wrapper.find("(property \"Value\" \"PD9-Photodiode\" (id 1) (at 100 103.556 0)"),
            std::string::npos);
  EXPECT_EQ(wrapper.find("(property \"Footprint\"", wrapper.find("(lib_id")), std::string::npos);
}

TEST(ExtractSymbol, QuotedTextIsNotStructure) {
  struct Case {
    const char* what;
    std::string text;
    std::string name;
    std::string block;
  };
  const std::vector<Case> cases = {
      {"name with spaces and parentheses", "x (symbol \"Op Amp (dual)\" (pin)) y", "Op Amp (dual)",
       "(symbol \"Op Amp (dual)\" (pin))"},
      {"lone closing parenthesis in a value", "(symbol \"A\" (p \"x)y\") (q)) tail", "A",
       "(symbol \"A\" (p \"x)y\") (q))"},
      {"escaped quote keeps the string open", "(symbol \"A\" (p \"a\\\")(\") (q)) tail", "A",
       "(symbol \"A\" (p \"a\\\")(\") (q))"},
      {"escaped backslash closes the string", "(symbol \"A\" (p \"C:\\\\\") (q)) tail", "A",
       "(symbol \"A\" (p \"C:\\\\\") (q))"},
      {"escaped quote inside the name", "(symbol \"say \\\"hi\\\"\" (q)) tail", "say \\\"hi\\\"",
       "(symbol \"say \\\"hi\\\"\" (q))"},
  };
  for (const auto& c : cases) {
    const auto sym = extract_symbol(c.text);
    ASSERT_TRUE(sym.has_value()) << c.what;
    EXPECT_EQ(sym->name, c.name) << c.what;
    EXPECT_EQ(sym->block, c.block) << c.what;
  }
}

TEST(ExtractSymbol, NothingWithoutACompleteBlock) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no symbol at all", "(kicad_symbol_lib (version 1))"},
      {"no space before the name", "(symbol\"A\" (q))"},
      {"name never closed", "(symbol \"A (q))"},
      {"file ends inside the block", "(symbol \"A\" (q (r)"},
      {"lone open parenthesis outside quotes", "(symbol \"A\" (q \"ok\" ( ))"},
      {"string never closed in the body", "(symbol \"A\" (q \"open ))))"},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(extract_symbol(text).has_value()) << what;
}

TEST(WrapperSchematic, ExactText) {
  const std::string block = "(symbol \"Op Amp (dual)\"\n    (pin (at 0 0 0))\n  )";
  EXPECT_EQ(wrapper_schematic("Op Amp (dual)", block),
            "(kicad_sch (version 20211123) (generator eeschema)\n"
            "  (uuid \"00000000-0000-0000-0000-000000000001\")\n"
            "  (paper \"A4\")\n"
            "  (lib_symbols\n"
            "    (symbol \"Op Amp (dual)\"\n"
            "    (pin (at 0 0 0))\n"
            "  )\n"
            "  )\n"
            "  (symbol (lib_id \"Op Amp (dual)\") (at 100 100 0) (unit 1)\n"
            "    (in_bom yes) (on_board yes)\n"
            "    (uuid \"00000000-0000-0000-0000-000000000002\")\n"
            "  )\n"
            "  (sheet_instances (path \"/\" (page \"1\")))\n"
            ")\n");
}

TEST(WrapperSchematic, PlacesTheLibraryReferenceAndValue) {
  // KiCad 9 spelling: tab indentation, hidden fields by (hide yes) inside their effects.
  const std::string block =
      "(symbol \"PD\"\n"
      "\t\t(property \"Value\" \"BPW34 \\\"(fast)\\\"\"\n\t\t\t(at -1.27 -3.81 90)\n"
      "\t\t\t(effects\n\t\t\t\t(font\n\t\t\t\t\t(size 1.27 1.27)\n\t\t\t\t)\n\t\t\t\t(justify left)\n\t\t\t)\n\t\t)\n"
      "\t\t(property \"Footprint\" \"LED_THT:D\" (at 0 -9 0) (effects (font (size 1.27 1.27)) (hide yes)))\n"
      "\t\t(property \"Reference\" \"D\" (id 0) (at 0.508 1.778 0)\n"
      "\t\t\t(effects (font (size 1.27 1.27)) (hide yes))\n\t\t)\n"
      "\t\t(symbol \"PD_1_1\" (property \"Reference\" \"X\" (at 50 50 0)))\n"
      "\t)";
  const std::string wrapper = wrapper_schematic("PD", block, SheetLayout{"(paper \"A3\")", {120, 80}});
  const std::string placed = wrapper.substr(wrapper.find("  (symbol (lib_id"));
  EXPECT_EQ(placed,
            "  (symbol (lib_id \"PD\") (at 120 80 0) (unit 1)\n"
            "    (in_bom yes) (on_board yes)\n"
            "    (uuid \"00000000-0000-0000-0000-000000000002\")\n"
            "    (property \"Reference\" \"D?\" (id 0) (at 120.508 78.222 0)\n"
            "      (effects (font (size 1.27 1.27)) (hide yes))\n"
            "    )\n"
            "    (property \"Value\" \"BPW34 \\\"(fast)\\\"\" (id 1) (at 118.73 83.81 90)\n"
            "      (effects\n\t\t\t\t(font\n\t\t\t\t\t(size 1.27 1.27)\n\t\t\t\t)\n\t\t\t\t(justify left)\n\t\t\t)\n"
            "    )\n"
            "  )\n"
            "  (sheet_instances (path \"/\" (page \"1\")))\n"
            ")\n");
}

TEST(WrapperSchematic, FieldsThatDoNotReadAreLeftOut) {
  const std::pair<const char*, std::string> cases[] = {
      {"no position", "(symbol \"A\" (property \"Reference\" \"U\" (effects)))"},
      {"a position that is no number", "(symbol \"A\" (property \"Reference\" \"U\" (at 1 x 0)))"},
      {"a value that is no string", "(symbol \"A\" (property \"Reference\" U (at 0 0 0)))"},
      {"only in a unit", "(symbol \"A\" (symbol \"A_1_1\" (property \"Reference\" \"U\" (at 0 0 0))))"},
  };
  for (const auto& [what, block] : cases) {
    const std::string wrapper = wrapper_schematic("A", block);
    EXPECT_EQ(wrapper.find("(property", wrapper.find("  (symbol (lib_id")), std::string::npos) << what;
  }
  // An already unnumbered reference keeps its one question mark; an empty one becomes "?".
  EXPECT_NE(wrapper_schematic("A", "(symbol \"A\" (property \"Reference\" \"U?\" (at 0 0 0)))").find("\"U?\" (id 0)"),
            std::string::npos);
  EXPECT_NE(wrapper_schematic("A", "(symbol \"A\" (property \"Reference\" \"\" (at 0 0 0)))").find("\"?\" (id 0)"),
            std::string::npos);
}

TEST(RenderSymbol, PlotsCropsAndThemesThenCleansUp) {
  SymbolRig rig;
  rig.install_plotter(rig.plot_sheet());

  const auto status = render_symbol(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();

  EXPECT_EQ(lines_of(read_file(rig.log / "args")),
            (std::vector<std::string>{"sch", "export", "svg", rig.wrapper_path().string(), "--out",
                                      rig.svg_path().string()}));
  EXPECT_EQ(read_file(rig.log / "wrapper"), wrapper_schematic("LM358", first_block));
  EXPECT_EQ(read_file(rig.log / "mode"), "600\n");
  EXPECT_FALSE(fs::exists(rig.wrapper_path()));
  EXPECT_FALSE(fs::exists(rig.svg_path()));

  const std::string out = read_file(rig.thumbnail());
  // Cropped to the first symbol's rectangle and both pin ends, 4 mm around.
  EXPECT_NE(out.find("width=\"23.240mm\" height=\"23.240mm\" "
                     "viewBox=\"85.8400 88.3800 23.2400 23.2400\""),
            std::string::npos)
      << out;
  // The paper is no longer painted.
  EXPECT_EQ(out.find("F5F4EF"), std::string::npos);
  EXPECT_NE(out.find("fill:none; fill-opacity:1.0;stroke:none; stroke-opacity:1.0;"),
            std::string::npos);
  // Themed: preamble gone, canvas laid, KiCad colours mapped.
  EXPECT_EQ(out.find("<?xml"), std::string::npos);
  EXPECT_EQ(out.find("<title>"), std::string::npos);
  EXPECT_NE(out.find("fill=\"#0d1117\""), std::string::npos);
  EXPECT_NE(out.find("orvane-canvas-grid"), std::string::npos);
  EXPECT_NE(out.find("fill:url(#orvane-body-grad); stroke:#4a5568;"), std::string::npos);
}

TEST(RenderSymbol, NoPointsKeepsTheWholeSheet) {
  SymbolRig rig;
  write_file(
      *rig.chip.symbol_source,
      "(kicad_symbol_lib (symbol \"C\" (symbol \"C_0_1\" (circle (center 0 0) (radius 2)))))");
  rig.install_plotter(rig.plot_sheet());
  const auto status = render_symbol(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();
  EXPECT_NE(read_file(rig.thumbnail())
                .find("width=\"297.0022mm\" height=\"210.0072mm\" "
                      "viewBox=\"0.0000 0.0000 297.0022 210.0072\""),
            std::string::npos);
}

TEST(RenderSymbol, DefaultTemporaryDirectoryIsTmp) {
  SymbolRig rig;
  EnvGuard unset("TMPDIR", std::nullopt);
  rig.install_plotter(rig.plot_sheet());
  const std::string pid = std::to_string(::getpid());
  const fs::path wrapper = "/tmp/vellix-sym-LM358-" + pid + ".kicad_sch";
  const fs::path svg = "/tmp/vellix-sym-LM358-" + pid + ".svg";

  const auto status = render_symbol(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();
  EXPECT_EQ(
      lines_of(read_file(rig.log / "args")),
      (std::vector<std::string>{"sch", "export", "svg", wrapper.string(), "--out", svg.string()}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(wrapper)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(svg)));
}

// Entries planted at the guessable scratch names beforehand must neither
// receive our bytes nor redirect the plotter's.
TEST(RenderSymbol, PlantedScratchEntriesCannotRedirectWrites) {
  SymbolRig rig;
  rig.install_plotter(rig.plot_sheet());
  const fs::path victim_a = rig.root / "victim-a";
  const fs::path victim_b = rig.root / "victim-b";
  write_file(victim_a, "precious a");
  write_file(victim_b, "precious b");
  fs::create_symlink(victim_a, rig.wrapper_path());
  fs::create_symlink(victim_b, rig.svg_path());

  const auto status = render_symbol(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();
  EXPECT_EQ(read_file(victim_a), "precious a");
  EXPECT_EQ(read_file(victim_b), "precious b");
  EXPECT_EQ(read_file(rig.log / "wrapper"), wrapper_schematic("LM358", first_block));
  EXPECT_EQ(read_file(rig.log / "mode"), "600\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(rig.wrapper_path())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(rig.svg_path())));

  // A stale plain file of the wrapper's name is replaced, not appended to or reused.
  write_file(rig.wrapper_path(), std::string(5000, 'x'));
  fs::permissions(rig.wrapper_path(), fs::perms::all);
  ASSERT_TRUE(render_symbol(rig.chip).ok());
  EXPECT_EQ(read_file(rig.log / "wrapper"), wrapper_schematic("LM358", first_block));
  EXPECT_EQ(read_file(rig.log / "mode"), "600\n");
}

TEST(RenderSymbol, FailuresLeaveScratchFilesAsDocumented) {
  enum class Setup { none, no_source, not_utf8, no_block, missing_tmpdir, thumbnail_is_dir };
  struct Case {
    const char* what;
    Setup setup;
    std::optional<std::string> plotter;  // shell action; nullopt: not on PATH
    std::function<std::string(const SymbolRig&)> message;
    bool wrapper_left;
    bool svg_left;
  };
  const std::vector<Case> cases = {
      {"no symbol source", Setup::no_source, "exit 0",
       [](const SymbolRig& r) { return "no .kicad_sym in " + r.chip.dir.string(); }, false, false},
      {"library not UTF-8", Setup::not_utf8, "exit 0",
       [](const SymbolRig& r) { return "reading " + r.chip.symbol_source->string(); }, false,
       false},
      {"no symbol block", Setup::no_block, "exit 0",
       [](const SymbolRig& r) {
         return "no (symbol ...) block in " + r.chip.symbol_source->string();
       },
       false, false},
      {"wrapper not writable", Setup::missing_tmpdir, "exit 0",
       [](const SymbolRig& r) { return "writing " + r.wrapper_path().string(); }, false, false},
      {"plotter not on PATH", Setup::none, std::nullopt,
       [](const SymbolRig&) {
         return std::string("running service-quorral \xE2\x80\x94 install via wiki if missing");
       },
       true, false},
      {"plotter fails after writing", Setup::none, "PLOT\nexit 1",
       [](const SymbolRig&) {
         return std::string("service-quorral sch export svg failed for LM358");
       },
       false, true},
      {"plotter succeeds without output", Setup::none, "exit 0",
       [](const SymbolRig& r) { return "reading " + r.svg_path().string(); }, true, false},
      {"thumbnail not writable", Setup::thumbnail_is_dir, "PLOT",
       [](const SymbolRig& r) { return "writing " + r.thumbnail().string(); }, true, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SymbolRig rig;
    std::optional<EnvGuard> tmp_override;
    // Without a plotter, PATH holds only the empty bin directory.
    std::optional<EnvGuard> path_override;
    if (!c.plotter) path_override.emplace("PATH", rig.bin.string());
    switch (c.setup) {
      case Setup::none:
        break;
      case Setup::no_source:
        rig.chip.symbol_source.reset();
        break;
      case Setup::not_utf8:
        write_file(*rig.chip.symbol_source, "(symbol \"A\" (q \"\xff\"))");
        break;
      case Setup::no_block:
        write_file(*rig.chip.symbol_source, "(kicad_symbol_lib (symbol \"A\" (q)");
        break;
      case Setup::missing_tmpdir:
        rig.scratch = rig.root / "absent";
        tmp_override.emplace("TMPDIR", rig.scratch.string());
        break;
      case Setup::thumbnail_is_dir:
        fs::create_directories(rig.thumbnail());
        break;
    }
    if (c.setup != Setup::thumbnail_is_dir) write_file(rig.thumbnail(), "old thumbnail");
    if (c.plotter) {
      std::string action = *c.plotter;
      if (const auto at = action.find("PLOT"); at != std::string::npos) {
        action.replace(at, 4, rig.plot_sheet());
      }
      rig.install_plotter(action);
    }

    const auto status = render_symbol(rig.chip);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.message(rig));
    EXPECT_EQ(fs::exists(rig.wrapper_path()), c.wrapper_left);
    EXPECT_EQ(fs::exists(rig.svg_path()), c.svg_left);
    if (c.setup != Setup::thumbnail_is_dir) {
      EXPECT_EQ(read_file(rig.thumbnail()), "old thumbnail");
    }
    if (!c.plotter) {
      ASSERT_NE(status.error().cause(), nullptr);
      EXPECT_TRUE(status.error().cause()->os_error().has_value());
    }
  }
}
