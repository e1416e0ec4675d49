#pragma once
// The library at a glance: one static HTML page with a card per chip, a
// search box, state filters and a detail view per chip. Everything here is
// pure (data in, text out); reading the library is the caller's business.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/kind.hpp"

namespace vellix::catalogue {

// What the page knows about one kind of one chip. `rendered` means an output
// is there but nothing says whether it matches its source; `fresh` and
// `stale` are for a reader that does know.
enum class KindState { rendered, fresh, stale, missing, failed, no_source };

struct KindStatus {
  KindState state = KindState::missing;
  std::string message;  // why it failed, for `failed`
};

struct View {
  std::string label;  // "as-is (Z-up canonical)"
  std::string file;   // file name inside the chip directory; empty when absent
};

struct FileInfo {
  std::string name;
  std::uint64_t size_bytes = 0;
};

struct Command {
  std::string kind;  // "symbol", "footprint", "3D"
  std::string tool;
  std::string command;
};

// One [low, high] pair per axis, x, y, z.
using BBox = std::array<std::array<double, 2>, 3>;

struct Chip {
  std::string mpn;  // also the directory name
  bool pending = false;
  std::array<KindStatus, chip::kind_count> kinds;  // indexed by chip::Kind
  // From the symbol's properties; empty when absent.
  std::string description;
  std::string keywords;
  std::string datasheet;
  std::string footprint;
  std::optional<std::size_t> pin_count;
  std::optional<BBox> bbox_mm;
  std::string symbol_svg;    // file names; empty when absent
  std::string footprint_svg;
  std::array<View, 6> views;  // the six orientations, as-is first
  std::vector<FileInfo> files;
  std::vector<Command> commands;
};

struct Page {
  std::string title;          // shown in the heading and the window title
  std::string library_base;   // URL from the page to the library root: "" or ending in "/"
  std::string generated_at;   // shown as is
  std::vector<Chip> chips;    // in page order
};

// The whole page. Every piece of chip data is escaped for where it lands.
std::string build_page(const Page& page);

// The page's filter groups a chip falls into: "complete", "pending",
// "failed", "stale", space-separated.
std::string chip_states(const Chip& chip);

// Text for HTML content and double-quoted attribute values.
std::string html_escape(std::string_view text);
void append_html_escaped(std::string& out, std::string_view text);
// Percent-encodes everything but unreserved characters (A-Z a-z 0-9 - . _ ~),
// so the result is one URL path segment or fragment.
std::string percent_encode(std::string_view text);
// A JSON string literal safe inside an HTML <script> element.
std::string script_json_string(std::string_view text);
// True for an absolute http or https URL (scheme in any letter case).
bool is_web_link(std::string_view url);

}  // namespace vellix::catalogue
