#pragma once
// What each kind of thumbnail was last made from, and whether it still
// matches. Pure: the caller reads files, stats them and hashes them; here the
// state document is built and read and the freshness of one kind decided.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::freshness {

// The layout of the document. A file with another number is not understood:
// every kind of that chip counts as unknown, hence stale.
inline constexpr int state_format = 1;
// Moves whenever a change to the renderers or the theme should make every
// existing thumbnail stale.
inline constexpr int render_revision = 1;

struct SourcePrint {
  std::string name;  // file name inside the chip directory
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
  std::string sha256;         // lower-case hex
};

// An output as the render that wrote it saw it just after writing. Inode and
// change time tie the record to files this installation wrote: a state file
// that arrived with the chip (a download, a copy) names files it never saw
// made, and its record does not count. Absent members read as 0, which no
// file has, so a record from before this binding counts as no record.
struct OutputPrint {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t ino = 0;
  std::int64_t ctime_ns = 0;  // inode change time, nanoseconds since the epoch
};

// An output as it is on disk now: no size when it is absent.
struct OutputSeen {
  std::string name;
  std::optional<std::uint64_t> size;
  std::uint64_t ino = 0;
  std::int64_t ctime_ns = 0;
};

struct KindRecord {
  bool failed = false;
  std::string error;  // the failure's message when `failed`
  int revision = 0;
  std::string vellix_version;
  std::string time;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::vector<SourcePrint> sources;
  std::vector<OutputPrint> outputs;
};

// Kind text ("sym", "fp", "3d") to its latest record.
struct ChipState {
  std::map<std::string, KindRecord, std::less<>> kinds;
};

// The state file's text: pretty JSON, members in byte order, a final newline.
std::string state_document(const ChipState& state);

// The state read back, or nothing when the text is not a state document this
// version understands (not JSON, wrong shapes, another format number).
std::optional<ChipState> parse_state(std::string_view text);

enum class Freshness { fresh, stale, missing, failed, no_source };

enum class Reason {
  none,             // fresh, or no source
  unknown,          // no record for the kind (no state, a state not understood, or a
                    // record of outputs this installation did not write)
  failed,           // the last attempt failed
  output_missing,   // an expected output is absent
  output_changed,   // an output's size differs from the record
  source_changed,   // a source's bytes, or the set of sources, differ from the record
  revision_changed, // made by another render revision
  marked,           // marked pending after the latest record was made
};

// "fresh", "stale", "missing", "failed", "no-source".
std::string_view freshness_name(Freshness f);
// A few words for people: "source changed", "no earlier state", ...
std::string_view reason_text(Reason r);

// What the caller found on disk for one kind.
struct KindSeen {
  bool has_source = false;           // the kind's required source exists
  std::vector<SourcePrint> sources;  // every source the kind reads, hashed
  // Every output the kind writes.
  std::vector<OutputSeen> outputs;
  // When the chip carries a pending marker: its modification time, seconds
  // since the epoch. A marker newer than the record asks for a new render.
  std::optional<std::int64_t> marker_mtime_s;
};

struct Verdict {
  Freshness freshness = Freshness::stale;
  Reason reason = Reason::unknown;
};

// `record` is the kind's entry of the chip's state, or null when there is none.
Verdict decide(const KindRecord* record, const KindSeen& seen, int revision = render_revision);

// The recorded hash of `name` when the record saw the same size and
// modification time, so the file need not be read again. An empty digest (a
// source that could not be hashed) is never reused and never matches.
std::optional<std::string> reusable_hash(const KindRecord* record, std::string_view name,
                                         std::uint64_t size, std::int64_t mtime_ns);

// A record's time (written by tools::iso_timestamp) as seconds since the
// epoch; nothing when the text is not in that shape.
std::optional<std::int64_t> parse_utc_time(std::string_view text);

}  // namespace vellix::freshness
