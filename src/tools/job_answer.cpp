#include "tools/job_answer.hpp"

#include <utility>

#include "tools/utf8.hpp"

namespace vellix::tools {

Result<nlohmann::json> parse_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return ErrorChain("NUL byte in JSON text");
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
  return *id;
}

}  // namespace vellix::tools
