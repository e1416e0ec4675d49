#include "library/chip_state.hpp"

#include <sys/stat.h>

#include <chrono>

#include "tools/atomic_file.hpp"
#include "tools/build_config.hpp"
#include "tools/digest.hpp"
#include "tools/limits.hpp"
#include "tools/utc_time.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::vector<freshness::SourcePrint> fingerprint_sources(const chip::ChipDir& chip, chip::Kind kind,
                                                        const freshness::KindRecord* prior,
                                                        const tools::FileRead* main = nullptr,
                                                        bool hash = true) {
  std::vector<freshness::SourcePrint> prints;
  for (const fs::path& file : chip::kind_inputs(chip, kind)) {
    freshness::SourcePrint print;
    print.name = file.filename().string();
    // The kind's own source, already read: printed from the bytes the render
    // uses, stamped as it was when they were read.
    if (main != nullptr && file == *(chip.*chip::info(kind).source)) {
      print.size = main->stamp.size;
      print.mtime_ns = main->stamp.mtime_ns;
      auto known = freshness::reusable_hash(prior, print.name, print.size, print.mtime_ns);
      print.sha256 = known ? std::move(*known) : tools::sha256_hex(main->bytes);
      prints.push_back(std::move(print));
      continue;
    }
    const auto seen = chip::stat_file(chip, file);
    if (!seen) {
      prints.push_back(std::move(print));  // vanished: an empty digest never matches
      continue;
    }
    const struct stat& st = *seen;
    print.size = static_cast<std::uint64_t>(st.st_size);
    print.mtime_ns = mtime_ns_of(st);
    if (!hash) {
      prints.push_back(std::move(print));
      continue;
    }
    if (auto known = freshness::reusable_hash(prior, print.name, print.size, print.mtime_ns)) {
      print.sha256 = std::move(*known);
    } else if (auto hashed = tools::sha256_file(file, source_size_limit(kind))) {
      print.sha256 = std::move(*hashed);
    }
    // Else unreadable, or over the limit and so never rendered from: the
    // empty digest keeps the kind from ever counting as fresh.
    prints.push_back(std::move(print));
  }
  return prints;
}

// Each output of the kind with its size and identity, no size for one that
// is not a file.
std::vector<freshness::OutputSeen> output_prints(const chip::ChipDir& chip, chip::Kind kind) {
  std::vector<freshness::OutputSeen> prints;
  for (const fs::path& file : chip::kind_outputs(chip, kind)) {
    freshness::OutputSeen seen;
    seen.name = file.filename().string();
    const auto st = chip::stat_file(chip, file);
    if (st && S_ISREG(st->st_mode)) {
      seen.size = static_cast<std::uint64_t>(st->st_size);
      seen.ino = static_cast<std::uint64_t>(st->st_ino);
      seen.ctime_ns = static_cast<std::int64_t>(st->st_ctim.tv_sec) * 1'000'000'000 +
                      st->st_ctim.tv_nsec;
    }
    prints.push_back(std::move(seen));
  }
  return prints;
}

const freshness::KindRecord* record_of(const freshness::ChipState& state, chip::Kind kind) {
  auto it = state.kinds.find(std::string_view(chip::info(kind).name));
  return it == state.kinds.end() ? nullptr : &it->second;
}

std::string now_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return tools::iso_timestamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

std::uint64_t source_size_limit(chip::Kind kind) {
  return kind == chip::Kind::three_d ? tools::max_step_bytes : tools::max_text_source_bytes;
}

std::optional<freshness::ChipState> read_state(const chip::ChipDir& chip) {
  if (chip.view) {
    const auto text = chip.view->read(chip::state_file, state_size_limit);
    if (!text) return std::nullopt;
    return freshness::parse_state(*text);
  }
  // Not through a link, and never blocking on a planted FIFO.
  auto text = tools::read_bytes(chip::state_path(chip), state_size_limit, nullptr,
                                tools::Links::refuse);
  if (!text) return std::nullopt;
  return freshness::parse_state(*text);
}

tools::Status write_state(const chip::ChipDir& chip, const freshness::ChipState& state) {
  return tools::write_file_atomic(chip::state_path(chip), freshness::state_document(state));
}

tools::Status write_state(const chip::ChipDir& chip, const freshness::ChipState& state,
                          tools::AtomicBatch& batch) {
  return batch.add(chip::state_path(chip), freshness::state_document(state));
}

freshness::KindSeen observe_kind(const chip::ChipDir& chip, chip::Kind kind,
                                 const freshness::KindRecord* prior) {
  freshness::KindSeen seen;
  seen.has_source = (chip.*chip::info(kind).source).has_value();
  if (!seen.has_source) return seen;
  // A digest is only ever compared with a record's: without a record to
  // compare with (or one that failed, which no digest changes) the kind's
  // verdict is known already, and a large model is not read for nothing.
  const bool comparable = prior != nullptr && !prior->failed;
  seen.sources = fingerprint_sources(chip, kind, prior, nullptr, comparable);
  seen.outputs = output_prints(chip, kind);
  if (chip.pending) {
    const auto st = chip::stat_file(chip, chip.dir / chip::pending_marker);
    if (st) seen.marker_mtime_s = st->st_mtim.tv_sec;
  }
  return seen;
}

ChipAssessment assess_chip(const chip::ChipDir& chip) {
  ChipAssessment a;
  a.mpn = chip.mpn;
  a.pending = chip.pending;
  const std::optional<freshness::ChipState> state = read_state(chip);
  a.state_known = state.has_value();
  if (state) a.refreshed = *state;
  for (chip::Kind kind : chip::all_kinds) {
    const freshness::KindRecord* record = state ? record_of(*state, kind) : nullptr;
    const freshness::KindSeen seen = observe_kind(chip, kind, record);
    auto& slot = a.kinds[static_cast<std::size_t>(kind)];
    slot = {kind, freshness::decide(record, seen)};
    if (slot.verdict.freshness != freshness::Freshness::fresh) continue;
    // Fresh although a size or time moved: the bytes are the same, so the
    // record may take the new size and time.
    auto& sources = a.refreshed.kinds[chip::info(kind).name].sources;
    for (const auto& s : seen.sources) {
      for (auto& old : sources) {
        if (old.name == s.name && (old.size != s.size || old.mtime_ns != s.mtime_ns)) {
          old.size = s.size;
          old.mtime_ns = s.mtime_ns;
          a.prints_moved = true;
        }
      }
    }
  }
  return a;
}

StateStamp state_stamp(const chip::ChipDir& chip) {
  struct stat st {};
  if (::lstat(chip::state_path(chip).c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
          mtime_ns_of(st)};
}

StateRecorder::StateRecorder(const chip::ChipDir& chip) : chip_(chip) {
  if (auto state = read_state(chip)) state_ = std::move(*state);
}

void StateRecorder::before(chip::Kind kind, const tools::FileRead* source) {
  pending_.emplace_back(kind, fingerprint_sources(chip_, kind, record_of(state_, kind), source));
}

void StateRecorder::after(chip::Kind kind, const std::optional<std::string>& error) {
  freshness::KindRecord record;
  record.failed = error.has_value();
  if (error) record.error = *error;
  record.revision = freshness::render_revision;
  record.vellix_version = tools::build::version;
  record.time = now_text();
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->first == kind) {
      record.sources = std::move(it->second);
      pending_.erase(it);
      break;
    }
  }
  // Stamped as written, so only a record this installation made counts.
  for (auto& out : output_prints(chip_, kind)) {
    if (out.size) record.outputs.push_back({std::move(out.name), *out.size, out.ino, out.ctime_ns});
  }
  state_.kinds[chip::info(kind).name] = std::move(record);
}

void StateRecorder::no_source(chip::Kind kind) {
  auto it = state_.kinds.find(std::string_view(chip::info(kind).name));
  if (it != state_.kinds.end()) state_.kinds.erase(it);
}

tools::Status StateRecorder::save() const { return write_state(chip_, state_); }

}  // namespace vellix::library
