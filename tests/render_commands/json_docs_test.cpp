// Every JSON example in docs/json.md parses and has the shape of what its
// command prints: the same members, of the same types, at every depth.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render_commands/render_rig.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vellix::testing {
namespace {

struct Example {
  std::string command;  // the arguments after "vellix", as the marker names them
  // One entry for each non-empty line of the block, so an example has to keep every JSON document
  // on a single line.
  std::vector<std::string> documents;
  int line = 0;  // of the opening fence
};

// Each ```json block follows a line `<!-- example: ARGS -->`.
std::vector<Example> documented_examples(const std::string& text, std::vector<std::string>& unmarked) {
  std::vector<Example> examples;
  const std::vector<std::string> lines = lines_of(text);
  const std::string marker = "<!-- example: ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```json") continue;
    Example e;
    e.line = static_cast<int>(i) + 1;
    // The 4 is the length of the closing " -->". For "once LM358 --json" the line has 14 + 17 + 4
    // = 35 characters and substr takes 17 from position 14. The strict comparison rules out an
    // empty command and keeps the unsigned subtraction from wrapping.
    if (i > 0 && lines[i - 1].rfind(marker, 0) == 0 && lines[i - 1].size() > marker.size() + 4) {
      e.command = lines[i - 1].substr(marker.size(), lines[i - 1].size() - marker.size() - 4);
    } else {
      // The block is still added to the examples, with an empty command.
      unmarked.push_back("line " + std::to_string(e.line));
    }
    // Moves the outer loop's index on to the closing fence, so block lines are not scanned as
    // openings. A block without a closing fence ends with the text.
    for (++i; i < lines.size() && lines[i] != "```"; ++i) {
      if (!lines[i].empty()) e.documents.push_back(lines[i]);
    }
    examples.push_back(std::move(e));
  }
  return examples;
}

// Splits at spaces; runs of them yield no empty words, and quotes have no special meaning. The
// space added at the end flushes the last word.
std::vector<std::string> words(const std::string& command) {
  std::vector<std::string> out;
  std::string word;
  for (char c : command + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  return out;
}

// Integers and fractions both count as "number", so a documented 7 matches a printed 7.5.
const char* type_of(const json& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  return "null";
}

// "" when `example` has the shape of `actual`, else where they part. A null
// on either side stands for "or null"; arrays compare their first members.
std::string shape_difference(const json& example, const json& actual, const std::string& at) {
  if (example.is_null() || actual.is_null()) return "";
  // One side is made a std::string so that the texts are compared, not the pointers.
  if (std::string(type_of(example)) != type_of(actual)) {
    return at + ": " + type_of(example) + " documented, " + type_of(actual) + " printed";
  }
  if (example.is_object()) {
    // The names of both sides are merged, so a member missing from either one is found. The first
    // difference in sorted order is returned, with a path such as "$.errors[0]".
    std::set<std::string> names;
    for (const auto& [k, v] : example.items()) names.insert(k);
    for (const auto& [k, v] : actual.items()) names.insert(k);
    for (const std::string& k : names) {
      if (!example.contains(k)) return at + "." + k + ": printed but not documented";
      if (!actual.contains(k)) return at + "." + k + ": documented but not printed";
      if (auto d = shape_difference(example[k], actual[k], at + "." + k); !d.empty()) return d;
    }
  }
  // An empty array on either side has no member to compare and matches any other array.
  if (example.is_array() && !example.empty() && !actual.empty()) {
    return shape_difference(example.front(), actual.front(), at + "[0]");
  }
  return "";
}

// What each documented command needs first, in the order docs/json.md shows
// them; every documented command has a row, and every row is documented.
using Setup = std::function<void(RenderRig&)>;
const std::map<std::string, Setup>& setups() {
  // Built once and then shared: the test compares iterators obtained from separate calls, which is
  // valid just because they belong to the same map.
  static const std::map<std::string, Setup> table = {
      {"once LM358 --json", [](RenderRig&) {}},
      {"scan --json", [](RenderRig& rig) { write_file(rig.chip("NE555") / ".thumb-pending", ""); }},
      {"scan --json --check",
       [](RenderRig& rig) { write_file(rig.chip("NE555") / ".thumb-pending", ""); }},
      {"scan --changed --dry-run --json",
       [](RenderRig& rig) { write_file(rig.chip("LM358") / "LM358.kicad_mod", "(footprint \"LM358\" )\n"); }},
      {"status LM358 --json", [](RenderRig&) {}},
      {"status --all --json", [](RenderRig&) {}},
      {"check LM358 --json", [](RenderRig&) {}},
      {"health --json", [](RenderRig&) {}},
      {"config --json", [](RenderRig&) {}},
      {"catalogue --json", [](RenderRig&) {}},
      {"rerender NE555 --kind sym --json", [](RenderRig& rig) { rig.break_symbol_plotter(); }},
  };
  return table;
}

TEST(JsonDocs, EveryExampleHasTheShapeOfWhatItsCommandPrints) {
  const std::string text = read_file(fs::path(VELLIX_SOURCE_DIR) / "docs/json.md");
  std::vector<std::string> unmarked;
  const std::vector<Example> examples = documented_examples(text, unmarked);
  EXPECT_EQ(unmarked, std::vector<std::string>{}) << "a ```json block without its example marker";

  std::set<std::string> documented;
  for (const Example& e : examples) documented.insert(e.command);
  std::set<std::string> known;
  for (const auto& [command, setup] : setups()) known.insert(command);
  // Compared as sets in both directions: a new example needs a row, and a row whose example is
  // gone fails too.
  EXPECT_EQ(documented, known);

  // One rig serves all the examples in document order. What one command or setup leaves in the
  // library is there for the next, so moving an example can change what a later one prints.
  RenderRig rig;
  rig.add_chip("LM358");
  rig.add_chip("NE555", {.sym = true, .fp = true, .step = false});
  for (const Example& e : examples) {
    SCOPED_TRACE("docs/json.md:" + std::to_string(e.line) + " vellix " + e.command);
    const auto setup = setups().find(e.command);
    // The set comparison above has already reported a command without a row.
    if (setup == setups().end()) continue;
    setup->second(rig);
    const ProgramResult r = rig.vellix(words(e.command));
    const std::vector<json> printed = json_lines(r.out);
    std::vector<json> shown;
    for (const std::string& doc : e.documents) {
      // With exceptions turned off, bad JSON comes back as a discarded value and is reported with
      // its text.
      json parsed = json::parse(doc, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << doc;
      shown.push_back(std::move(parsed));
    }
    EXPECT_EQ(shown.size(), printed.size()) << r.out << r.err;
    // Stops at the shorter list; a difference in length has been reported just before.
    for (std::size_t i = 0; i < shown.size() && i < printed.size(); ++i) {
      EXPECT_EQ(shown[i].value("schema", 0), 1) << e.documents[i];
      EXPECT_EQ(shape_difference(shown[i], printed[i], "$"), "") << printed[i].dump();
    }
  }
}

}  // namespace
}  // namespace vellix::testing
