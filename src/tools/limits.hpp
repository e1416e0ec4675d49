#pragma once
// Every size limit vellix puts on what it reads, in one place. Inputs come
// from downloaded part archives and from a remote service; none of them may
// decide how much memory vellix takes or whether it survives.

#include <cstdint>
#include <string>
#include <string_view>

namespace vellix::tools {

inline constexpr std::uint64_t mib = 1024 * 1024;

// Source files read whole.
inline constexpr std::uint64_t max_step_bytes = 1024 * mib;
inline constexpr std::uint64_t max_text_source_bytes = 64 * mib;  // .kicad_sym, .kicad_mod, SVG
inline constexpr std::uint64_t max_features_bytes = 64 * mib;

// Answers of the render service.
inline constexpr std::uint64_t max_job_body_bytes = 1 * mib;  // a 202 answer, a poll answer
inline constexpr std::uint64_t max_image_bytes = 64 * mib;
inline constexpr int max_json_depth = 64;

// What is kept of each captured output stream of a child: the end, where
// tools put their verdict.
inline constexpr std::size_t max_captured_tail = 4 * 1024 * 1024;

// "64 MiB", "1 GiB": how a limit is named in messages.
std::string size_text(std::uint64_t bytes);

// True when the brackets of a JSON text nest no deeper than `depth`
// (brackets inside strings do not count). Checked before parsing, since a
// parser builds the whole nest first.
bool json_depth_within(std::string_view text, int depth);

}  // namespace vellix::tools
