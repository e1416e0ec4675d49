// libFuzzer target: the stand-in plotters' S-expression reader, which reads
// every .kicad_sym, .kicad_mod and wrapper schematic they are given.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sexpr.hpp"

namespace {

// Walks the tree the way the plotters do: heads, children, numbers and flags.
void walk(const plotters::Node& node, int depth) {
  if (depth > 200) std::abort();  // the reader refuses deeper nesting
  (void)node.head();
  (void)node.num(1);
  (void)node.text(1);
  (void)node.has_flag("hide");
  (void)node.child("at");
  for (const plotters::Node& item : node.items) {
    if (item.is_list) walk(item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const plotters::ParseResult result = plotters::parse_sexpr(text);
  if (result.root.has_value() == !result.error.empty()) std::abort();  // exactly one of the two
  if (result.root) walk(*result.root, 0);
  return 0;
}
