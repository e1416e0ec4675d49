/*
 * Pins the colour table from both of its faces: the ordered entries, checked by position and by
 * key lookup, and the named fields, checked against the same lookup. The expected pairs are
 * written out as literals, so a changed colour, name or order fails here until the list is changed
 * too. Both tests go through palette_value, which ties the two faces together.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "theme/palette.hpp"

namespace {

using vellix::theme::palette;
using vellix::theme::palette_entries;
using vellix::theme::palette_value;

TEST(Palette, EntriesInManifestOrderWithExactValues) {
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"canvasBg", "#0d1117"},
      {"bodyFill", "#1a2332"},
      {"bodyFillGrad", "#141c27"},
      {"bodyStroke", "#30363d"},
      {"pinWire", "#4a5568"},
      {"pinName", "#ffffff"},
      {"pinNumber", "#8b949e"},
      {"groupLabel", "#E6B450"},
      {"groupLabelHover", "#FFD180"},
      {"accentTeal", "#00b8b0"},
      {"accentTealBright", "#00e6dc"},
      {"padFill", "#C83434"},
      {"padStroke", "#ef5350"},
      {"padNumber", "#ffffff"},
      {"courtyard", "#FF26E2"},
      {"silkscreen", "#00cccc"},
      {"fabOutline", "#6e7681"},
      {"gridLine", "rgba(255,255,255,0.025)"},
      {"glow", "rgba(0,184,176,0.06)"},
  };
  // An assertion that stops the test, because the loop below indexes expected by the size of
  // palette_entries and a longer table would read past its end.
  ASSERT_EQ(palette_entries.size(), std::size(expected));
  for (std::size_t i = 0; i < palette_entries.size(); ++i) {
    EXPECT_EQ(palette_entries[i].key, expected[i].first) << "entry " << i;
    EXPECT_EQ(palette_entries[i].value, expected[i].second) << expected[i].first;
    EXPECT_EQ(palette_value(expected[i].first), expected[i].second);
  }
}

TEST(Palette, NamedFieldsAgreeWithTheOrderedEntries) {
  // A field wired to the wrong entry would still pass a value-only check.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"canvasBg", palette.canvasBg},       {"bodyFill", palette.bodyFill},
      {"bodyFillGrad", palette.bodyFillGrad}, {"bodyStroke", palette.bodyStroke},
      {"pinWire", palette.pinWire},         {"pinName", palette.pinName},
      {"pinNumber", palette.pinNumber},     {"groupLabel", palette.groupLabel},
      {"groupLabelHover", palette.groupLabelHover}, {"accentTeal", palette.accentTeal},
      {"accentTealBright", palette.accentTealBright}, {"padFill", palette.padFill},
      {"padStroke", palette.padStroke},     {"padNumber", palette.padNumber},
      {"courtyard", palette.courtyard},     {"silkscreen", palette.silkscreen},
      {"fabOutline", palette.fabOutline},   {"gridLine", palette.gridLine},
      {"glow", palette.glow},
  };
  for (const auto& [key, value] : fields) EXPECT_EQ(palette_value(key), value) << key;
  std::set<std::string_view> keys;
  // A set drops repeats, so its size equals the table's 19 entries only if no key occurs twice.
  for (const auto& entry : palette_entries) keys.insert(entry.key);
  EXPECT_EQ(keys.size(), palette_entries.size()) << "duplicate key";
  // A key that is not in the table gives an empty value rather than a failure, so a caller has to
  // check for empty.
  EXPECT_EQ(palette_value("nope"), "");
}

}  // namespace
