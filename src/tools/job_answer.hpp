#pragma once
// The render service's JSON answers. They arrive from the network, so they are
// read as untrusted bytes: any content gives a value or a reason, never a throw.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/error.hpp"

namespace vellix::tools {

// A JSON document, or the parser's reason it is not one. nlohmann stops
// silently at a NUL byte, which would accept trailing garbage: a NUL fails,
// and so does nesting deeper than max_json_depth.
Result<nlohmann::json> parse_json(std::string_view text);

// Member `name` of an object when it is a string, else nullptr.
const std::string* text_member(const nlohmann::json& doc, const char* name);

// The job id of a 202 answer's body. Failures, outermost first:
// "read 202 job body" over "stream did not contain valid UTF-8",
// "parse 202 job json" over the parser's reason, "202 response had no job_id",
// "service returned an unusable job id" (anything but letters, digits and
// "-._~", or "." or "..": it goes into the poll path as it is).
Result<std::string> job_id_from_body(std::string_view body);

}  // namespace vellix::tools
