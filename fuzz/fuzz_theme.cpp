// libFuzzer target: the theme operations and their helpers on arbitrary bytes.
// Crashes, sanitizer reports, hangs (-timeout) and memory blow-ups
// (-rss_limit_mb) are the findings; a few cheap invariants abort as well.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "theme/theme.hpp"

using namespace vellix::theme;

namespace {

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t i = text.find(what); i != std::string_view::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

// The symbol operation first drops leading byte-order marks, which can join
// nothing; a tag anywhere in the text is enough.
bool may_open_svg(std::string_view text) { return text.find("<svg") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string symbol = theme_symbol_svg(text);
  const std::string footprint = theme_footprint_svg(text);
  // Blocks go in only behind an opening svg tag of the text as it stands when
  // they are inserted: the removals before that step can join two pieces into
  // a new tag ("<sv" + preamble + "g"), and that tag counts.
  const std::string symbol_before = strip_preamble(text);
  const std::string footprint_before = strip_all(
      strip_all(symbol_before, R"re(<text[^>]*opacity="0"[^<]*</text>)re"),
      R"re((?s)<g class="stroked-text">.*?</g>)re");
  if ((!may_open_svg(symbol_before) &&
       count(symbol, "orvane-canvas-glow") > count(text, "orvane-canvas-glow")) ||
      (!may_open_svg(footprint_before) &&
       count(footprint, "orvane-pcb-grid") > count(text, "orvane-pcb-grid"))) {
    std::abort();
  }
  // The longest swap ("fill:#ffffc2" -> "fill:url(#orvane-body-grad)") is
  // 27 bytes for 12; the footprint only removes.
  if (footprint.size() > text.size() + 2048 || symbol.size() > 3 * text.size() + 4096) std::abort();

  const ViewBox box = parse_view_box(text, 1, 2, 3, 4);
  (void)format_number(box.x + box.y + box.w + box.h);

  // The bytes before the first 0x01 serve as a caller-chosen pattern/find
  // text, kept short so that compiling it stays cheap.
  const std::size_t split = text.find('\x01');
  if (split != std::string_view::npos && split <= 64) {
    const std::string_view pattern = text.substr(0, split);
    const std::string_view rest = text.substr(split + 1);
    (void)strip_first(rest, pattern);
    (void)strip_all(rest, pattern);
    (void)recolour(rest, pattern, "${1}-${2}");
  }
  return 0;
}
