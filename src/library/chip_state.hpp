#pragma once
// The chip's ".thumb-state.json" on disk: which files each kind reads and
// writes, their fingerprints, reading and writing the state, and each kind's
// freshness. The decisions themselves are the pure ones of freshness/.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "freshness/state.hpp"
#include "tools/atomic_file.hpp"
#include "tools/error.hpp"
#include "tools/files.hpp"

namespace vellix::library {

// A state file larger than this is not ours: it reads as unknown.
inline constexpr std::uint64_t state_size_limit = 1u << 20;

// The largest source file of `kind` that is read, and so rendered or hashed:
// a larger one fails its render and is never fresh.
std::uint64_t source_size_limit(chip::Kind kind);

// The chip's state, or nothing when the file is missing, unreadable, a link,
// too large or not understood: every kind then counts as unknown.
std::optional<freshness::ChipState> read_state(const chip::ChipDir& chip);

// Writes the state through an AtomicFile: an entry already at its name (even
// a link) is replaced, never written through. Failure: "writing {path}" over
// the cause.
tools::Status write_state(const chip::ChipDir& chip, const freshness::ChipState& state);
// The same as one file of `batch`, put in place when the batch commits.
tools::Status write_state(const chip::ChipDir& chip, const freshness::ChipState& state,
                          tools::AtomicBatch& batch);

// What one kind reads and writes on disk at this moment. Sources are hashed
// unless `prior` saw them with the same size and modification time, or there
// is no `prior` (or a failed one) to compare with; a source not hashed gets an
// empty digest, so it never matches a record.
freshness::KindSeen observe_kind(const chip::ChipDir& chip, chip::Kind kind,
                                 const freshness::KindRecord* prior);

struct KindAssessment {
  chip::Kind kind;
  freshness::Verdict verdict;
};

struct ChipAssessment {
  std::string mpn;
  bool pending = false;
  bool state_known = false;  // a state file was read and understood
  std::array<KindAssessment, chip::kind_count> kinds;
  // A source was hashed again because its size or time moved; when its
  // bytes turned out unchanged the refreshed state saves that work next time.
  bool prints_moved = false;
  freshness::ChipState refreshed;  // the state with the moved sizes and times
};

// Every kind's freshness for an opened chip; reads only.
ChipAssessment assess_chip(const chip::ChipDir& chip);

// The state file as it stands: a render replaces it (another inode) or at
// least moves its time. `present` false: there is none.
struct StateStamp {
  bool present = false;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const StateStamp&) const = default;
};
StateStamp state_stamp(const chip::ChipDir& chip);

// Builds the driver's records: fingerprints each kind's sources before its
// renderer runs and its outputs after, and saves the whole state at the end.
class StateRecorder {
 public:
  explicit StateRecorder(const chip::ChipDir& chip);

  // Call just before the kind's renderer runs, with the source it renders
  // from when the driver read it (its fingerprint is taken from those bytes).
  void before(chip::Kind kind, const tools::FileRead* source = nullptr);
  // Call after the renderer: `error` is its message when it failed.
  void after(chip::Kind kind, const std::optional<std::string>& error);
  // The kind has no source: its record, if any, is dropped.
  void no_source(chip::Kind kind);

  // Best effort for the callers: a state that is not written only makes the
  // next run see the chip's kinds as stale.
  tools::Status save() const;

 private:
  const chip::ChipDir& chip_;
  freshness::ChipState state_;
  std::vector<std::pair<chip::Kind, std::vector<freshness::SourcePrint>>> pending_;
};

}  // namespace vellix::library
