// libFuzzer target: the features document's bounding box, read from bytes a
// separate tool wrote (and anyone could have replaced).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest/manifest.hpp"

using namespace vellix::manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto box = parse_bbox(bytes);
  if (!box) return 0;
  // A box only ever comes from a document holding one.
  if (bytes.find("bbox_mm") == std::string_view::npos) std::abort();
  (void)bbox_to_mils(*box);
  for (const auto& axis : *box) {
    for (const double value : axis) {
      if (std::isnan(value)) std::abort();  // JSON has no NaN
    }
  }
  return 0;
}
