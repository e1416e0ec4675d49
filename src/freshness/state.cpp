/*
 * Turns the per-kind render records of a chip into JSON text and back, and judges from a record
 * and the caller's disk observations whether the outputs still hold. Reading is strict and all or
 * nothing: one malformed field makes the whole document unreadable, which leaves the caller
 * without records. The verdict runs an ordered list of checks, so the first that fits supplies the
 * reason. Nothing here touches the disk; sizes, inodes, times and hashes arrive as arguments, and
 * no state is kept between calls.
 */
#include "freshness/state.hpp"

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

namespace vellix::freshness {
namespace {

using nlohmann::json;

// Upper-case digits are refused because digests are later compared as plain strings, where "AB"
// and "ab" would differ.
bool is_hex_digest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Every reader below checks the type first: nlohmann's getters throw on a
// mismatch, and a hand-edited state file must never end the process.
std::optional<std::string> text_at(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The JSON parser stores a non-negative integer as unsigned, so -1 and 5.0 both give nothing here
// instead of being converted.
std::optional<std::uint64_t> unsigned_at(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// is_number_integer is true for signed and unsigned storage alike, so both 7 and -7 pass.
std::optional<std::int64_t> signed_at(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  // A value above INT64_MAX is held as unsigned and would wrap to a negative number in the
  // conversion below.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

// Any missing or mistyped member rejects the record, and parse_state then rejects the document
// with it. Members not looked up here are ignored.
std::optional<KindRecord> parse_record(const json& o) {
  if (!o.is_object()) return std::nullopt;
  KindRecord r;
  auto result = text_at(o, "result");
  auto revision = signed_at(o, "revision");
  auto version = text_at(o, "vellix");
  auto time = text_at(o, "time");
  auto sources = o.find("sources");
  auto outputs = o.find("outputs");
  if (!result || (*result != "ok" && *result != "failed") || !revision || !version || !time ||
      sources == o.end() || !sources->is_array() || outputs == o.end() || !outputs->is_array()) {
    return std::nullopt;
  }
  // Checked while still 64 bits wide, since the narrowing cast below would silently change a
  // larger number.
  if (*revision < INT32_MIN || *revision > INT32_MAX) return std::nullopt;
  r.failed = *result == "failed";
  // The message is required only of a failed record; an "error" member beside "ok" is not read.
  if (r.failed) {
    auto error = text_at(o, "error");
    if (!error) return std::nullopt;
    r.error = *error;
  }
  r.revision = static_cast<int>(*revision);
  r.vellix_version = *version;
  r.time = *time;
  for (const json& s : *sources) {
    if (!s.is_object()) return std::nullopt;
    auto name = text_at(s, "name");
    auto size = unsigned_at(s, "size");
    auto mtime = signed_at(s, "mtime_ns");
    auto sha = text_at(s, "sha256");
    // Empty: the source could not be hashed when the record was made.
    if (!name || !size || !mtime || !sha || !(sha->empty() || is_hex_digest(*sha))) {
      return std::nullopt;
    }
    r.sources.push_back({*name, *size, *mtime, *sha});
  }
  for (const json& s : *outputs) {
    if (!s.is_object()) return std::nullopt;
    auto name = text_at(s, "name");
    auto size = unsigned_at(s, "size");
    if (!name || !size) return std::nullopt;
    // Written before outputs were bound (or not by us): 0 matches no file.
    const bool bound = s.contains("ino") || s.contains("ctime_ns");
    // Both keys or neither: an entry with only a name and a size gets 0 and 0, while one with
    // "ino" but no "ctime_ns" rejects the record.
    auto ino = unsigned_at(s, "ino");
    auto ctime = signed_at(s, "ctime_ns");
    if (bound && (!ino || !ctime)) return std::nullopt;
    r.outputs.push_back({*name, *size, ino.value_or(0), ctime.value_or(0)});
  }
  return r;
}

// The pointer leads into the record's own vector, so it holds only while that record lives and its
// sources are not changed.
const SourcePrint* find_source(const KindRecord& r, std::string_view name) {
  for (const auto& s : r.sources) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Order does not matter, as each source is looked up by name; the count check catches a source
// that was removed. Size and modification time are left out on purpose of the comparison: a file
// touched without a change of bytes still matches.
bool same_sources(const KindRecord& r, const std::vector<SourcePrint>& seen) {
  if (r.sources.size() != seen.size()) return false;
  for (const auto& s : seen) {
    const SourcePrint* old = find_source(r, s.name);
    // An empty digest is a source that could not be hashed: it matches nothing.
    if (old == nullptr || s.sha256.empty() || old->sha256 != s.sha256) return false;
  }
  return true;
}

const OutputPrint* find_output(const KindRecord& r, std::string_view name) {
  for (const auto& o : r.outputs) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// Compares names and sizes only; inode and change time belong to written_here, which decide calls
// earlier.
bool same_outputs(const KindRecord& r, const KindSeen& seen) {
  if (r.outputs.size() != seen.outputs.size()) return false;
  for (const auto& out : seen.outputs) {
    const OutputPrint* old = find_output(r, out.name);
    if (old == nullptr || !out.size || old->size != *out.size) return false;
  }
  return true;
}

// False when an output of the record's size is not the file the record saw
// written (another inode or change time): the record was made elsewhere, or
// the file was replaced since. Size differences are same_outputs' to tell.
bool written_here(const KindRecord& r, const KindSeen& seen) {
  for (const auto& out : seen.outputs) {
    const OutputPrint* old = find_output(r, out.name);
    // Skipped so that a size change keeps its own reason. Recorded 900 bytes and now 950 passes
    // here and can end as output_changed; still 900 but another inode returns false and ends as
    // unknown.
    if (old == nullptr || !out.size || old->size != *out.size) continue;
    if (old->ino != out.ino || old->ctime_ns != out.ctime_ns) return false;
  }
  return true;
}

}  // namespace

std::string state_document(const ChipState& state) {
  json kinds = json::object();
  for (const auto& [kind, r] : state.kinds) {
    json sources = json::array();
    for (const auto& s : r.sources) {
      // Braced pairs that each start with a string become one JSON object. The library keeps
      // object keys sorted, so the text does not depend on the order written here.
      sources.push_back(
          {{"mtime_ns", s.mtime_ns}, {"name", s.name}, {"sha256", s.sha256}, {"size", s.size}});
    }
    json outputs = json::array();
    for (const auto& o : r.outputs) {
      outputs.push_back(
          {{"ctime_ns", o.ctime_ns}, {"ino", o.ino}, {"name", o.name}, {"size", o.size}});
    }
    json record = {{"outputs", std::move(outputs)},
                   {"result", r.failed ? "failed" : "ok"},
                   {"revision", r.revision},
                   {"sources", std::move(sources)},
                   {"time", r.time},
                   {"vellix", r.vellix_version}};
    // parse_record refuses a failed record without this member, so it must be written even when
    // the message is empty.
    if (r.failed) record["error"] = r.error;
    kinds[kind] = std::move(record);
  }
  json doc = {{"format", state_format}, {"kinds", std::move(kinds)}};
  // Replacement instead of an exception: a message with stray bytes must not
  // stop the state from being written.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The last argument turns parser exceptions off; bad text yields a discarded value, tested next.
std::optional<ChipState> parse_state(std::string_view text) {
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto format = signed_at(doc, "format");
  if (!format || *format != state_format) return std::nullopt;
  auto kinds = doc.find("kinds");
  if (kinds == doc.end() || !kinds->is_object()) return std::nullopt;
  ChipState state;
  for (const auto& [kind, value] : kinds->items()) {
    auto record = parse_record(value);
    if (!record) return std::nullopt;
    state.kinds.emplace(kind, std::move(*record));
  }
  return state;
}

// With no default case, compilers that check switches can point out an enumerator left out. A
// value outside the enum falls through to "stale".
std::string_view freshness_name(Freshness f) {
  switch (f) {
    case Freshness::fresh: return "fresh";
    case Freshness::stale: return "stale";
    case Freshness::missing: return "missing";
    case Freshness::failed: return "failed";
    case Freshness::no_source: return "no-source";
  }
  return "stale";
}

std::string_view reason_text(Reason r) {
  switch (r) {
    case Reason::none: return "";
    case Reason::unknown: return "no earlier state";
    case Reason::failed: return "last attempt failed";
    case Reason::output_missing: return "output missing";
    case Reason::output_changed: return "output changed";
    case Reason::source_changed: return "source changed";
    case Reason::revision_changed: return "render revision changed";
    case Reason::marked: return "marked pending";
  }
  return "";
}

// The order of the checks is the priority of the reasons. A failed attempt comes before missing
// outputs, because it may have written none, and absent outputs are reported even without a
// record.
Verdict decide(const KindRecord* record, const KindSeen& seen, int revision) {
  if (!seen.has_source) return {Freshness::no_source, Reason::none};
  if (record != nullptr && record->failed) return {Freshness::failed, Reason::failed};
  for (const auto& output : seen.outputs) {
    if (!output.size) return {Freshness::missing, Reason::output_missing};
  }
  // The null test has to stay ahead of the lines below, which dereference the record freely.
  if (record == nullptr || !written_here(*record, seen)) return {Freshness::stale, Reason::unknown};
  if (record->revision != revision) return {Freshness::stale, Reason::revision_changed};
  if (!same_sources(*record, seen.sources)) return {Freshness::stale, Reason::source_changed};
  if (!same_outputs(*record, seen)) return {Freshness::stale, Reason::output_changed};
  if (seen.marker_mtime_s) {
    // A record whose time cannot be read is taken as older than the marker.
    auto made = parse_utc_time(record->time);
    // Both sides are whole seconds and only a strictly later marker counts: one from the same
    // second as the record leaves the kind fresh.
    if (!made || *seen.marker_mtime_s > *made) return {Freshness::stale, Reason::marked};
  }
  return {Freshness::fresh, Reason::none};
}

// Size and nanosecond time must both be equal; otherwise, or without a record, the caller has to
// hash the file.
std::optional<std::string> reusable_hash(const KindRecord* record, std::string_view name,
                                         std::uint64_t size, std::int64_t mtime_ns) {
  if (record == nullptr) return std::nullopt;
  const SourcePrint* old = find_source(*record, name);
  if (old == nullptr || old->size != size || old->mtime_ns != mtime_ns || old->sha256.empty()) {
    return std::nullopt;
  }
  return old->sha256;
}

std::optional<std::int64_t> parse_utc_time(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  // Takes digits only, so signs and blanks fail. At most four digits are read, which cannot
  // overflow an int, and the length check above keeps the indexes in range.
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
      *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0. timegm reads the fields as UTC, where mktime
  // would apply the local time zone; midnight one day after the epoch gives 86400.
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

}  // namespace vellix::freshness
