/*
 * Tests the path from a KiCad symbol library to a themed thumbnail: extract_symbol cuts out the
 * first symbol, wrapper_schematic places it on a sheet, and render_symbol has that sheet plotted,
 * cropped and recoloured. The first two are checked as plain text functions, with their exact
 * output spelled out. The render runs against a shell script in place of the plotter, which logs
 * its arguments, the wrapper and the permission bits while these still exist. The tests then
 * examine the log, the thumbnail and whatever remains in the scratch directory, after success as
 * well as after failure.
 */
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
  // Declared first because the paths and environment values below are built from it. It is also
  // destroyed last, once the environment guards are gone.
  TempDir root;
  fs::path bin = root / "bin";
  fs::path scratch = root / "scratch";
  fs::path log = root / "log";
  ChipDir chip;
  EnvGuard path_env{"PATH", (root / "bin").string() + ":/usr/bin:/bin"};
  EnvGuard tmp_env{"TMPDIR", (root / "scratch").string()};

  // The script writes into log and the render works below scratch, so both must exist beforehand.
  // The chip starts out valid; the failure tests then spoil one part of it.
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

  // render_symbol runs inside this test process, so the process id it puts into its file names is
  // the one read here.
  std::string pid() const { return std::to_string(::getpid()); }
  // For process 4242 and the extension .svg this gives vellix-sym-LM358-4242.svg.
  std::string file_name(const char* extension) const {
    return "vellix-sym-LM358-" + pid() + extension;
  }
  // The names the scratch files once had, straight in the shared directory.
  fs::path old_wrapper_name() const { return scratch / file_name(".kicad_sch"); }
  fs::path old_svg_name() const { return scratch / file_name(".svg"); }
  fs::path thumbnail() const { return vellix::chip::symbol_svg_path(chip); }

  // The render's own directory: "vellix-sym-LM358-" and six characters.
  static bool is_render_dir_name(const std::string& name) {
    // The prefix has 17 characters, so a matching name has 23, for example
    // vellix-sym-LM358-a1B2c3. A further hyphen after the prefix is refused.
    const std::string prefix = "vellix-sym-LM358-";
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 &&
           name.find('-', prefix.size()) == std::string::npos;
  }
  // What the render left in the temporary directory, by name.
  std::vector<std::string> left_in_scratch() const {
    std::vector<std::string> names;
    // Links are listed as entries of their own, even without a target, and the order of the names
    // is unspecified.
    for (const auto& e : fs::directory_iterator(scratch)) names.push_back(e.path().filename());
    return names;
  }
  // The directory the plotter was handed the wrapper in.
  fs::path plotted_in() const {
    // Index 3 is the wrapper's path, which the script sees as $4. If fewer arguments were logged
    // the result is an empty path, which then fails the comparisons in the tests.
    const auto args = lines_of(read_file(log / "args"));
    return args.size() > 3 ? fs::path(args[3]).parent_path() : fs::path();
  }
  // The wrapper and the plot are expected side by side in the same directory, with names that
  // differ only in their extension.
  std::vector<std::string> expected_args(const fs::path& dir) const {
    return {"sch", "export", "svg", (dir / file_name(".kicad_sch")).string(), "--out",
            (dir / file_name(".svg")).string()};
  }

  // A stand-in plotter: records its arguments, a copy of the schematic it was
  // given, that file's and its directory's permission bits, then does
  // `action` ($6 is --out's value).
  void install_plotter(const std::string& action) {
    // Leaves a single quote open on purpose; the log file name added on the lines below closes it.
    const std::string to = " > '" + log.string() + "/";
    std::string body;
    body += "printf '%s\\n' \"$@\"" + to + "args'\n";
    body += "cat \"$4\"" + to + "wrapper'\n";
    // The permission bits are recorded while the plotter runs, because after a successful render
    // neither the file nor its directory is there to be examined.
    body += "stat -c %a \"$4\"" + to + "mode'\n";
    body += "stat -c %a \"$(dirname \"$4\")\"" + to + "dir-mode'\n";
    // With the action at the end, its exit status can serve as the plotter's, which is how the
    // failure table simulates a failed run.
    write_script(bin / "service-quorral", body + action + "\n");
  }
  // The shell's > opens its target through a symbolic link. A link standing at the output path
  // would therefore be written through, which the tests with planted links rely on to notice a
  // wrong output location.
  std::string plot_sheet() const { return "cat '" + (root / "sheet.svg").string() + "' > \"$6\""; }
};

}  // namespace

// The quoted values make plain counting of parentheses go wrong. Datasheet holds one extra opening
// one, and Description holds one closing and one opening, so a count that ignored quotes would
// still be at 1 where the block ends and would run on through HUGE to the library's last
// parenthesis.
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
  // Here the name is followed by a line break and tabs, where the older spelling has a space, so
  // the extraction must not depend on the layout after the name.
  EXPECT_EQ(sym->block.rfind("(symbol \"PD9\"\n\t\t(pin_numbers\n\t\t\t(hide yes)", 0), 0u);
  const std::string ending = "\t\t(embedded_fonts no)\n\t)";
  // Needed before the subtraction below, which is unsigned and would wrap round to a huge offset
  // for a block shorter than the ending.
  ASSERT_GE(sym->block.size(), ending.size());
  EXPECT_EQ(sym->block.substr(sym->block.size() - ending.size()), ending);
  // Its wrapper places the photodiode as "D?", the value beneath it.
  const std::string wrapper = wrapper_schematic(sym->name, sym->block);
  // The symbol's origin is at 100, 100 on the sheet and y grows downwards, so 96.19 lies above the
  // origin and 103.556 below it.
  EXPECT_NE(wrapper.find("(property \"Reference\" \"D?\" (id 0) (at 100 96.19 0)"), std::string::npos)
      << wrapper;
  EXPECT_NE(wrapper.find("(property \"Value\" \"PD9-Photodiode\" (id 1) (at 100 103.556 0)"),
            std::string::npos);
  // The search begins at the placed symbol. The library copy earlier in the wrapper is the
  // symbol's whole block, so a search from the start could find a field there that was never
  // placed.
  EXPECT_EQ(wrapper.find("(property \"Footprint\"", wrapper.find("(lib_id")), std::string::npos);
}

TEST(ExtractSymbol, QuotedTextIsNotStructure) {
  struct Case {
    const char* what;
    std::string text;
    std::string name;
    std::string block;
  };
  // Names come back exactly as the file spells them: the last case keeps its backslashes, so the
  // name can be put between quotes again in the wrapper without being escaped a second time.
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
  // A block is reported only if its parentheses balance outside quotes. In the fifth case three
  // open and two close, leaving the depth at 1 when the text ends. In the sixth the four closing
  // ones belong to an unfinished string and do not count.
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

// Without a layout argument the sheet is A4 and the symbol sits at 100, 100. The block goes in
// unchanged, its own line breaks included, and the fixed uuids make the output the same for the
// same input. This block has no properties, so the placed symbol gets none.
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
  // Library y points up and sheet y points down, so a field lands at origin x plus its x and
  // origin y minus its y. Reference becomes 120 + 0.508 = 120.508 and 80 - 1.778 = 78.222; Value
  // becomes 120 - 1.27 = 118.73 and 80 + 3.81 = 83.81. The angle 90 is kept.
  const std::string wrapper = wrapper_schematic("PD", block, SheetLayout{"(paper \"A3\")", {120, 80}});
  // Cuts away the library copy, leaving the placed symbol. Expected there are Reference before
  // Value, although the block has them the other way round, no Footprint, and no trace of the
  // second Reference inside the nested unit.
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

// A field is copied to the placed symbol only if it has a quoted value and a numeric position and
// belongs to the symbol itself, not to one of its units. One that does not qualify is dropped and
// the rest of the wrapper is still written.
TEST(WrapperSchematic, FieldsThatDoNotReadAreLeftOut) {
  const std::pair<const char*, std::string> cases[] = {
      {"no position", "(symbol \"A\" (property \"Reference\" \"U\" (effects)))"},
      {"a position that is no number", "(symbol \"A\" (property \"Reference\" \"U\" (at 1 x 0)))"},
      {"a value that is no string", "(symbol \"A\" (property \"Reference\" U (at 0 0 0)))"},
      {"only in a unit", "(symbol \"A\" (symbol \"A_1_1\" (property \"Reference\" \"U\" (at 0 0 0))))"},
  };
  for (const auto& [what, block] : cases) {
    const std::string wrapper = wrapper_schematic("A", block);
    // Looks from the placed symbol onwards, since the library copy above it still contains the
    // word property in these cases.
    EXPECT_EQ(wrapper.find("(property", wrapper.find("  (symbol (lib_id")), std::string::npos) << what;
  }
  // An already unnumbered reference keeps its one question mark; an empty one becomes "?".
  EXPECT_NE(wrapper_schematic("A", "(symbol \"A\" (property \"Reference\" \"U?\" (at 0 0 0)))").find("\"U?\" (id 0)"),
            std::string::npos);
  // The question mark is added to whatever text the reference has, so an empty one yields just the
  // mark and not an empty field.
  EXPECT_NE(wrapper_schematic("A", "(symbol \"A\" (property \"Reference\" \"\" (at 0 0 0)))").find("\"?\" (id 0)"),
            std::string::npos);
}

TEST(RenderSymbol, PlotsCropsAndThemesThenCleansUp) {
  SymbolRig rig;
  rig.install_plotter(rig.plot_sheet());

  const auto status = render_symbol(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();

  // Both scratch files in a private directory of the render's own, which
  // is gone with them afterwards.
  const fs::path dir = rig.plotted_in();
  EXPECT_EQ(dir.parent_path(), rig.scratch);
  // The six characters at the end differ between runs, so the shape of the name is checked and not
  // its exact value.
  EXPECT_TRUE(SymbolRig::is_render_dir_name(dir.filename())) << dir;
  EXPECT_EQ(lines_of(read_file(rig.log / "args")), rig.expected_args(dir));
  EXPECT_EQ(read_file(rig.log / "dir-mode"), "700\n");
  // The expected wrapper is made with the default layout, so this also shows that a symbol of this
  // size is placed on the default sheet.
  EXPECT_EQ(read_file(rig.log / "wrapper"), wrapper_schematic("LM358", first_block));
  EXPECT_EQ(read_file(rig.log / "mode"), "600\n");
  EXPECT_EQ(rig.left_in_scratch(), std::vector<std::string>{});

  // The crop below works out as follows. The rectangle spans 5.08 to the right and 7.62 up and
  // down; the leftmost point is the pin's -7.62 less its length 2.54, which is -10.16. Around 100,
  // 100 with 4 mm added, x runs from 85.84 to 109.08 and y from 88.38 to 111.62, so both sides
  // measure 23.24.
  const std::string out = read_file(rig.thumbnail());
  // Cropped to the first symbol's rectangle and both pin ends, 4 mm around.
  EXPECT_NE(out.find("width=\"23.240mm\" height=\"23.240mm\" "
                     "viewBox=\"85.8400 88.3800 23.2400 23.2400\""),
            std::string::npos)
      << out;
  // The paper is no longer painted.
  EXPECT_EQ(out.find("F5F4EF"), std::string::npos);
  // Fill and stroke of the paper group both turn to none, while the opacity values beside them
  // stay as the plotter wrote them.
  EXPECT_NE(out.find("fill:none; fill-opacity:1.0;stroke:none; stroke-opacity:1.0;"),
            std::string::npos);
  // Themed: preamble gone, canvas laid, KiCad colours mapped.
  EXPECT_EQ(out.find("<?xml"), std::string::npos);
  EXPECT_EQ(out.find("<title>"), std::string::npos);
  EXPECT_NE(out.find("fill=\"#0d1117\""), std::string::npos);
  EXPECT_NE(out.find("orvane-canvas-grid"), std::string::npos);
  // In the plot this group had fill #FFFFC2 and stroke #840000; both are replaced inside the same
  // style attribute.
  EXPECT_NE(out.find("fill:url(#orvane-body-grad); stroke:#4a5568;"), std::string::npos);
}

// A circle has a centre and a radius but none of the corner or pin points that the crop is worked
// out from. With nothing to frame, the size and viewBox of the plotted sheet must come through
// unchanged.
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
  // Overrides the rig's TMPDIR for this test. Being declared later, it is destroyed before the
  // rig's own guard, so the two are undone in reverse order.
  EnvGuard unset("TMPDIR", std::nullopt);
  rig.install_plotter(rig.plot_sheet());

  const auto status = render_symbol(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();
  const fs::path dir = rig.plotted_in();
  EXPECT_EQ(dir.parent_path(), fs::path("/tmp"));
  EXPECT_TRUE(SymbolRig::is_render_dir_name(dir.filename())) << dir;
  EXPECT_EQ(lines_of(read_file(rig.log / "args")), rig.expected_args(dir));
  // symlink_status does not follow links, so even a link without a target at this path would count
  // as something left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
}

// Entries planted beforehand at the names the scratch files once had in the
// shared directory neither receive our bytes nor redirect the plotter's, and
// are not ours to remove.
TEST(RenderSymbol, PlantedScratchEntriesCannotRedirectWrites) {
  SymbolRig rig;
  rig.install_plotter(rig.plot_sheet());
  const fs::path victim_a = rig.root / "victim-a";
  const fs::path victim_b = rig.root / "victim-b";
  write_file(victim_a, "precious a");
  write_file(victim_b, "precious b");
  // Both links point at existing files with known text, so a write through either one would show
  // as changed content.
  fs::create_symlink(victim_a, rig.old_wrapper_name());
  fs::create_symlink(victim_b, rig.old_svg_name());

  const auto status = render_symbol(rig.chip);
  ASSERT_TRUE(status.ok()) << status.error().describe_chain();
  EXPECT_EQ(read_file(victim_a), "precious a");
  EXPECT_EQ(read_file(victim_b), "precious b");
  EXPECT_EQ(read_file(rig.log / "wrapper"), wrapper_schematic("LM358", first_block));
  EXPECT_EQ(read_file(rig.log / "mode"), "600\n");
  // With an error code, read_symlink returns an empty path when the link is gone or is no longer a
  // link. The comparison then fails as an ordinary expectation and no exception ends the test.
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(rig.old_wrapper_name(), ec), victim_a);
  EXPECT_EQ(fs::read_symlink(rig.old_svg_name(), ec), victim_b);
  // The two entries are the planted links, so the render's own directory has been removed.
  EXPECT_EQ(rig.left_in_scratch().size(), 2u);
}

// Another local user may plant a link at the output's old, guessable name
// while the plotter runs: before it writes (so that it writes through the
// link) or after (so that the plot read back is theirs).
TEST(RenderSymbol, LinkAtTheOldOutputNameIsNeitherWrittenThroughNorRead) {
  // A well-formed SVG on purpose: if it were read in place of the real plot, the render could
  // still succeed, and only the word in its text would give it away.
  const std::string decoy =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10mm\" height=\"10mm\" "
      "viewBox=\"0 0 10 10\"><text>planted</text></svg>\n";
  for (const bool before_plot : {true, false}) {
    SCOPED_TRACE(before_plot ? "planted before the plot" : "planted after the plot");
    SymbolRig rig;
    const fs::path victim = rig.root / "victim.svg";
    write_file(victim, decoy);
    // The -f lets ln replace an entry that already stands at that name, so the same command works
    // before and after the plot.
    const std::string plant =
        "ln -sf '" + victim.string() + "' '" + rig.old_svg_name().string() + "'";
    rig.install_plotter(before_plot ? plant + "\n" + rig.plot_sheet()
                                    : rig.plot_sheet() + "\n" + plant);

    const auto status = render_symbol(rig.chip);
    ASSERT_TRUE(status.ok()) << status.error().describe_chain();
    EXPECT_EQ(read_file(victim), decoy);
    const std::string out = read_file(rig.thumbnail());
    EXPECT_EQ(out.find("planted"), std::string::npos) << out;
    EXPECT_NE(out.find("M90.92 92.38 L109.08 92.38"), std::string::npos) << out;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(rig.old_svg_name(), ec), victim);
  }
}

TEST(RenderSymbol, FailuresLeaveScratchFilesAsDocumented) {
  enum class Setup {
    none,
    no_source,
    not_utf8,
    no_block,
    tmpdir_is_file,
    time_limit,
    thumbnail_is_dir
  };
  // What stays in the render's own directory.
  struct Left {
    // True means the file must still be there after the failure, false that it must be gone or
    // never have been made.
    bool wrapper;
    bool svg;
  };
  struct Case {
    const char* what;
    Setup setup;
    std::optional<std::string> plotter;  // shell action; nullopt: not on PATH
    // The message, given the render's directory (empty when none stays).
    std::function<std::string(const SymbolRig&, const fs::path&)> message;
    // An empty directory is not kept, so a missing value here differs from a Left with a single
    // true: it requires the scratch directory to hold nothing at all.
    std::optional<Left> left;  // nullopt: no directory stays
  };
  const std::vector<Case> cases = {
      {"no symbol source", Setup::no_source, "exit 0",
       [](const SymbolRig& r, const fs::path&) {
         return "no .kicad_sym in " + r.chip.dir.string();
       },
       std::nullopt},
      {"library not UTF-8", Setup::not_utf8, "exit 0",
       [](const SymbolRig& r, const fs::path&) {
         return "reading " + r.chip.symbol_source->string();
       },
       std::nullopt},
      {"no symbol block", Setup::no_block, "exit 0",
       [](const SymbolRig& r, const fs::path&) {
         return "no (symbol ...) block in " + r.chip.symbol_source->string();
       },
       std::nullopt},
      {"scratch directory not made", Setup::tmpdir_is_file, "exit 0",
       [](const SymbolRig& r, const fs::path&) {
         // No directory was made, so the message shows the name pattern with its six X still in
         // place, not a finished name.
         return "mkdir " + (r.scratch / "vellix-sym-LM358-XXXXXX").string() + " (scratch space)";
       },
       std::nullopt},
      {"plotter not on PATH", Setup::none, std::nullopt,
       [](const SymbolRig&, const fs::path&) {
         // The plotter could not be started, so the wrapper stays behind and there is no plot to
         // keep.
         return std::string("running service-quorral \xE2\x80\x94 install via wiki if missing");
       },
       Left{true, false}},
      {"plotter fails after writing", Setup::none, "PLOT\nexit 1",
       [](const SymbolRig&, const fs::path&) {
         // Once the plotter has run and failed, the wrapper is removed, but a plot it has already
         // written is left in place.
         return std::string("service-quorral sch export svg failed for LM358");
       },
       Left{false, true}},
      {"plotter fails writing nothing", Setup::none, "exit 1",
       [](const SymbolRig&, const fs::path&) {
         // The same failure without a plot leaves the directory empty once the wrapper is removed,
         // so the directory goes as well.
         return std::string("service-quorral sch export svg failed for LM358");
       },
       std::nullopt},
      {"plotter hangs after writing", Setup::time_limit, "PLOT\nexec sleep 600",
       [](const SymbolRig&, const fs::path&) {
         // Unlike a failing exit, running out of time leaves nothing, although a plot had been
         // written. The exec in the action makes sleep take over the shell's own process, so
         // ending that process ends the sleep too.
         return std::string("service-quorral timed out after 1 s");
       },
       std::nullopt},
      {"plotter succeeds without output", Setup::none, "exit 0",
       [](const SymbolRig& r, const fs::path& dir) {
         // An exit status of 0 is not taken as proof of a plot: the missing file is noticed when
         // it is read back, and the wrapper is kept.
         return "reading " + (dir / r.file_name(".svg")).string();
       },
       Left{true, false}},
      {"thumbnail not writable", Setup::thumbnail_is_dir, "PLOT",
       [](const SymbolRig& r, const fs::path&) { return "writing " + r.thumbnail().string(); },
       Left{true, true}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SymbolRig rig;
    std::optional<EnvGuard> tmp_override;
    std::optional<EnvGuard> limit_override;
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
        // The byte 0xFF does not occur in UTF-8. The block is otherwise complete, so the encoding
        // is the only thing that can make this case fail.
        write_file(*rig.chip.symbol_source, "(symbol \"A\" (q \"\xff\"))");
        break;
      case Setup::no_block:
        // Three parentheses open and one closes, so the library names a symbol but its block never
        // ends.
        write_file(*rig.chip.symbol_source, "(kicad_symbol_lib (symbol \"A\" (q)");
        break;
      case Setup::tmpdir_is_file:
        // The rig's path is changed along with TMPDIR, so the expected message names the same
        // place. Since it is a plain file, the check for leftovers below sees no directory and
        // uses an empty list.
        rig.scratch = rig.root / "plain-file";
        write_file(rig.scratch, "");
        tmp_override.emplace("TMPDIR", rig.scratch.string());
        break;
      case Setup::time_limit:
        // One second keeps the test short and is the figure the expected message quotes. The guard
        // ends with this pass of the loop, so the other rows keep the usual limit.
        limit_override.emplace("VELLIX_TOOL_TIMEOUT", "1");
        break;
      case Setup::thumbnail_is_dir:
        // A directory standing at the thumbnail's path makes the final write fail after the
        // earlier steps have succeeded, which is why both scratch files remain in that row.
        fs::create_directories(rig.thumbnail());
        break;
    }
    // Gives the thumbnail a known content, so that a failed render can be seen to have left it
    // alone. The row that puts a directory there is left out.
    if (c.setup != Setup::thumbnail_is_dir) write_file(rig.thumbnail(), "old thumbnail");
    if (c.plotter) {
      std::string action = *c.plotter;
      // PLOT in the table stands for the command that writes the sheet, whose path is known only
      // once this row's rig exists. Actions without the word are installed as they are.
      if (const auto at = action.find("PLOT"); at != std::string::npos) {
        action.replace(at, 4, rig.plot_sheet());
      }
      rig.install_plotter(action);
    }

    const auto status = render_symbol(rig.chip);
    ASSERT_FALSE(status.ok());
    // Nothing but the render's own directory is ever left in the shared one.
    const std::vector<std::string> left =
        fs::is_directory(rig.scratch) ? rig.left_in_scratch() : std::vector<std::string>{};
    // Stops the test on a mismatch, because left[0] is read on the next line whenever a directory
    // is expected.
    ASSERT_EQ(left.size(), c.left ? 1u : 0u);
    const fs::path dir = c.left ? rig.scratch / left[0] : fs::path();
    EXPECT_EQ(status.error().message(), c.message(rig, dir));
    if (c.left) {
      EXPECT_TRUE(SymbolRig::is_render_dir_name(left[0])) << left[0];
      EXPECT_EQ(fs::exists(dir / rig.file_name(".kicad_sch")), c.left->wrapper);
      EXPECT_EQ(fs::exists(dir / rig.file_name(".svg")), c.left->svg);
    }
    if (c.setup != Setup::thumbnail_is_dir) {
      EXPECT_EQ(read_file(rig.thumbnail()), "old thumbnail");
    }
    // These two failures come from the operating system, when starting the program or making the
    // directory. The error must therefore carry a cause with the system's error code, not just the
    // message.
    if (!c.plotter || c.setup == Setup::tmpdir_is_file) {
      ASSERT_NE(status.error().cause(), nullptr);
      EXPECT_TRUE(status.error().cause()->os_error().has_value());
    }
  }
}
