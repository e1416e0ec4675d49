#pragma once
// The dark theme's named colours: the theme engine paints with them and the
// manifest lists them. Values are text, not parsed colours: they are written
// and compared byte for byte.

#include <array>
#include <string_view>

namespace vellix::theme {

struct Palette {
  std::string_view canvasBg;
  std::string_view bodyFill;
  std::string_view bodyFillGrad;
  std::string_view bodyStroke;
  std::string_view pinWire;
  std::string_view pinName;
  std::string_view pinNumber;
  std::string_view groupLabel;
  std::string_view groupLabelHover;
  std::string_view accentTeal;
  std::string_view accentTealBright;
  std::string_view padFill;
  std::string_view padStroke;
  std::string_view padNumber;
  std::string_view courtyard;
  std::string_view silkscreen;
  std::string_view fabOutline;
  std::string_view gridLine;
  std::string_view glow;
};

inline constexpr Palette palette{
    .canvasBg = "#0d1117",
    .bodyFill = "#1a2332",
    .bodyFillGrad = "#141c27",
    .bodyStroke = "#30363d",
    .pinWire = "#4a5568",
    .pinName = "#ffffff",
    .pinNumber = "#8b949e",
    .groupLabel = "#E6B450",
    .groupLabelHover = "#FFD180",
    .accentTeal = "#00b8b0",
    .accentTealBright = "#00e6dc",
    .padFill = "#C83434",
    .padStroke = "#ef5350",
    .padNumber = "#ffffff",
    .courtyard = "#FF26E2",
    .silkscreen = "#00cccc",
    .fabOutline = "#6e7681",
    .gridLine = "rgba(255,255,255,0.025)",
    .glow = "rgba(0,184,176,0.06)",
};

struct PaletteEntry {
  std::string_view key;
  std::string_view value;
};

// The entries in the order the manifest writes them (the field order above).
inline constexpr std::array<PaletteEntry, 19> palette_entries{{
    {"canvasBg", palette.canvasBg},
    {"bodyFill", palette.bodyFill},
    {"bodyFillGrad", palette.bodyFillGrad},
    {"bodyStroke", palette.bodyStroke},
    {"pinWire", palette.pinWire},
    {"pinName", palette.pinName},
    {"pinNumber", palette.pinNumber},
    {"groupLabel", palette.groupLabel},
    {"groupLabelHover", palette.groupLabelHover},
    {"accentTeal", palette.accentTeal},
    {"accentTealBright", palette.accentTealBright},
    {"padFill", palette.padFill},
    {"padStroke", palette.padStroke},
    {"padNumber", palette.padNumber},
    {"courtyard", palette.courtyard},
    {"silkscreen", palette.silkscreen},
    {"fabOutline", palette.fabOutline},
    {"gridLine", palette.gridLine},
    {"glow", palette.glow},
}};

// The value stored under `key`, or an empty view for a name not in the set.
constexpr std::string_view palette_value(std::string_view key) {
  for (const PaletteEntry& entry : palette_entries) {
    if (entry.key == key) return entry.value;
  }
  return {};
}

}  // namespace vellix::theme
