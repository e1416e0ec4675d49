#include "render_sym/symbol_export.hpp"

// Placeholder until the symbol exporter lands.
namespace vellix::render_sym {

std::optional<SymbolBlock> extract_symbol(std::string_view) { return std::nullopt; }
std::string wrapper_schematic(std::string_view, std::string_view) { return {}; }
tools::Status render_symbol(const library::ChipDir&) {
  return tools::ErrorChain("symbol rendering is not built yet");
}

}  // namespace vellix::render_sym
