#pragma once
// What the catalogue reads out of a chip's own files, from their text alone.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellix::catalogue {

// The first symbol of a .kicad_sym library.
struct SymbolFacts {
  std::string description;  // "Description", else the older "ki_description"
  std::string keywords;     // "ki_keywords"
  std::string datasheet;    // "Datasheet", unless "~" or empty
  std::string footprint;    // "Footprint"
  std::optional<std::size_t> pin_count;  // distinct pin numbers over all units
};

// Nothing when the text holds no symbol. Values are taken verbatim after
// KiCad's string escapes are undone; invalid UTF-8 is replaced.
std::optional<SymbolFacts> symbol_facts(std::string_view library_text);

// The members of a ".thumb-errors.json" object as (kind, message) pairs in
// key order; members whose value is not a string are left out. Nothing when
// the text is not a JSON object.
std::optional<std::vector<std::pair<std::string, std::string>>> kind_errors(
    std::string_view error_file_text);

// The innermost part of a stored error message: what follows its last ": "
// (each layer of an error puts its own words in front of its cause's), or the
// whole message when it has one part.
std::string innermost_message(std::string_view message);

}  // namespace vellix::catalogue
