#include "tools/job_answer.hpp"

#include <utility>

#include "tools/limits.hpp"
#include "tools/utf8.hpp"

namespace vellix::tools {

namespace {

// A job id goes into the poll and result paths as it is: only unreserved URL
// characters keep it one path segment that means itself.
bool is_usable_job_id(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (const unsigned char c : id) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alnum || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  }
  return true;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return ErrorChain("NUL byte in JSON text");
  // The parser would build the whole nest first; no answer needs more.
  if (!json_depth_within(text, max_json_depth)) {
    return ErrorChain("JSON nested deeper than " + std::to_string(max_json_depth) + " levels");
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return ErrorChain(e.what());
  }
}

const std::string* text_member(const nlohmann::json& doc, const char* name) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

Result<std::string> job_id_from_body(std::string_view body) {
  if (!is_valid_utf8(body)) {
    return with_context(ErrorChain("stream did not contain valid UTF-8"), "read 202 job body");
  }
  auto doc = parse_json(body);
  if (!doc) return with_context(std::move(doc).error(), "parse 202 job json");
  const std::string* id = text_member(*doc, "job_id");
  if (id == nullptr) return ErrorChain("202 response had no job_id");
  if (!is_usable_job_id(*id)) return ErrorChain("service returned an unusable job id");
  return *id;
}

}  // namespace vellix::tools
