#pragma once
// The library at a glance: a static HTML page with a card per chip, a
// search box, state filters and a detail view per chip. The page itself holds
// only the first cards; the rest of the library goes into small data shards
// beside it, loaded as the reader scrolls or searches, so the page opens as
// fast at a hundred thousand chips as at ten. Everything here is pure (data
// in, text out); reading the library and writing files is the caller's business.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  std::string cause;    // the innermost part of `message`; empty: the message itself
};

// What `vellix check` says of the chip, computed without writing anything.
enum class CheckVerdict { none, ok, findings, error };

struct CheckFinding {
  std::string kind;     // "off_centre", ...
  std::string message;
};

struct CheckFacts {
  CheckVerdict verdict = CheckVerdict::none;  // none: nothing to check (no footprint)
  std::vector<CheckFinding> findings;
  std::string error;    // why the chip could not be checked, for `error`
  std::string fit_svg;  // the fit picture's file name; empty when absent
};

struct View {
  std::string label;  // "as-is (Z-up canonical)": the exact rotation, shown as a tooltip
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
  CheckFacts check;
};

struct PageHead {
  std::string title;          // shown in the heading and the window title
  std::string library_base;   // URL from the page to the library root: "" or ending in "/"
  std::string generated_at;   // shown as is
  std::string data_url;       // URL from the page to its shard directory, ending in "/"
};

// One file of the page's data, named relative to the shard directory.
struct PageFile {
  std::string name;
  std::string text;
};

// Cards written into the page itself (the first screen, usable without a
// script); chips per shard of card data; chips per shard of the search index.
inline constexpr std::size_t inline_cards = 48;
inline constexpr std::size_t chips_per_data_shard = 256;
inline constexpr std::size_t chips_per_key_shard = 4096;
// The most of one property a card, a search key or the detail view shows.
inline constexpr std::size_t property_prefix_bytes = 300;

// Builds the page one chip at a time in memory bounded by the shard sizes,
// whatever the library's size: each shard is handed out as soon as it is full.
// Every piece of chip data is escaped for where it lands.
class PageWriter {
 public:
  explicit PageWriter(PageHead head);
  // Adds the next chip in page order; shards that filled up are appended to `ready`.
  void add(const Chip& chip, std::vector<PageFile>& ready);
  // Appends the last shards to `ready` and answers the page itself.
  std::string finish(std::vector<PageFile>& ready);
  std::size_t chips() const { return total_; }

 private:
  void flush_data(std::vector<PageFile>& ready);
  void flush_keys(std::vector<PageFile>& ready);

  PageHead head_;
  std::size_t total_ = 0;
  std::size_t counts_[5] = {0, 0, 0, 0, 0};
  std::string first_cards_;
  std::string data_;      // the open data shard's chip records
  // Its text table: strings that repeat from chip to chip, written once.
  std::unordered_map<std::string, std::size_t> text_index_;
  std::vector<const std::string*> texts_;
  std::size_t data_shards_ = 0;
  std::string key_names_, key_keys_, key_states_;  // the open index shard
  std::size_t key_shards_ = 0;
};

// The page's filter groups a chip falls into: "complete", "pending",
// "failed", "stale", "findings", space-separated.
std::string chip_states(const Chip& chip);

// At most `max_bytes` of `text`, cut at a character boundary, with "…" when cut.
std::string bounded(std::string_view text, std::size_t max_bytes = property_prefix_bytes);

// The side of the part a 3D view shows, in words ("top", "bottom", "front",
// "back", "left", "right"), by chip::Orientation index.
std::string_view view_word(std::size_t orientation);

// `text` as one POSIX shell word: as is when it needs no quoting, else in
// single quotes.
std::string shell_word(std::string_view text);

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
