#pragma once
// The symbol thumbnail: first symbol -> wrapper schematic -> service-quorral
// plot -> crop -> theme -> "{mpn}-symbol.svg".

#include <optional>
#include <string>
#include <string_view>

#include "chip/layout.hpp"
#include "render_sym/sheet.hpp"
#include "tools/error.hpp"
#include "tools/files.hpp"

namespace vellix::render_sym {

// The outside program that plots the wrapper schematic (found on PATH).
inline constexpr const char* plotter_program = "service-quorral";

struct SymbolBlock {
  std::string name;   // between the first "(symbol \"" and the next quote, raw
  std::string block;  // from that "(" to its matching ")"
};

std::optional<SymbolBlock> extract_symbol(std::string_view library_text);
// The one-symbol sheet: A4 with the symbol at (100, 100), or as `layout` says;
// the placed symbol carries the library's Reference and Value (fields.hpp).
std::string wrapper_schematic(std::string_view name, std::string_view block);
std::string wrapper_schematic(std::string_view name, std::string_view block,
                              const SheetLayout& layout);

// Writes symbol_svg_path(chip), from `source` when the caller has already
// read the symbol library, else reading it. The error's outermost message is
// the one to show.
tools::Status render_symbol(const chip::ChipDir& chip, const tools::FileRead* source = nullptr);

}  // namespace vellix::render_sym
