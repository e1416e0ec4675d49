#pragma once
// The one JSON writer for every document vellix produces: the pretty layout
// of the manifest and the errors file, and the compact one-line form of the
// `once` report. Numbers and strings are written here rather than by the JSON
// library, whose float output (1e-05, 1e+16) does not match the documents.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vellix::manifest {

// Shortest text that reads back to `v`: an integral value keeps ".0"; plain
// notation for 1e-5 <= |v| < 1e16, otherwise "1.5e-7" / "1e16"; -0.0 stays
// signed; a value that is not finite becomes "null".
std::string format_number(double v);

// Appends `s` quoted, escaping only '"', '\\' and characters below U+0020;
// each invalid UTF-8 sequence in `s` is written as U+FFFD, so the document
// is valid UTF-8 whatever the bytes.
void append_json_string(std::string& out, std::string_view s);

// Two-space indentation, one member or element per line, "{}"/"[]" when
// empty, no line feed after the last bracket. Members in the value's order.
std::string pretty_json(const nlohmann::ordered_json& value);
std::string pretty_json(const nlohmann::json& value);

// No whitespace between tokens. A `json` object iterates its members in
// ascending byte order of their names, at every depth.
std::string compact_json(const nlohmann::json& value);

}  // namespace vellix::manifest
