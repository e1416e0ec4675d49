// libFuzzer target: taking the first symbol out of a .kicad_sym library, the
// first thing done with a file downloaded with a part.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "render_sym/symbol_export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto symbol = vellix::render_sym::extract_symbol(text);
  if (!symbol) return 0;
  // The block is a piece of the input, from "(symbol \"" to its closing
  // parenthesis, and the name lies inside it.
  const std::string_view block = symbol->block;
  if (block.rfind("(symbol \"", 0) != 0 || block.back() != ')') std::abort();
  if (text.find(block) == std::string_view::npos) std::abort();
  if (block.find(symbol->name) == std::string_view::npos) std::abort();
  return 0;
}
