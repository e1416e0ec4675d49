/*
 * Turns a JSON value into text by recursion: write_value spells scalars and passes objects and
 * arrays to write_container, which calls it back for each child. Everything is appended to one
 * string owned by the entry function, and a flag handed down the recursion decides between the
 * pretty and the one-line layout. Member names take the same escaping path as string values.
 */
#include "manifest/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/decimal.hpp"
#include "tools/utf8.hpp"

namespace vellix::manifest {
namespace {

// Declared ahead because the two templates call each other; being templates, they serve both the
// sorted and the insertion-ordered JSON type.
template <class Json>
void write_value(std::string& out, const Json& v, int indent, bool pretty);

void newline(std::string& out, int indent) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

template <class Json>
void write_container(std::string& out, const Json& v, int indent, bool pretty) {
  const bool is_object = v.is_object();
  // Returning before any line break keeps an empty container on one line.
  if (v.empty()) {
    out += is_object ? "{}" : "[]";
    return;
  }
  out.push_back(is_object ? '{' : '[');
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out.push_back(',');
    first = false;
    if (pretty) newline(out, indent + 1);
    if (is_object) {
      append_json_string(out, it.key());
      out += pretty ? ": " : ":";
    }
    write_value(out, it.value(), indent + 1, pretty);
  }
  if (pretty) newline(out, indent);
  out.push_back(is_object ? '}' : ']');
}

template <class Json>
void write_value(std::string& out, const Json& v, int indent, bool pretty) {
  using Type = nlohmann::detail::value_t;
  switch (v.type()) {
    case Type::object:
    case Type::array:
      write_container(out, v, indent, pretty);
      return;
    case Type::string:
      append_json_string(out, v.template get_ref<const std::string&>());
      return;
    case Type::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    // Signed and unsigned stay apart so that values above the int64 maximum, up to 2^64 - 1, print
    // without wrapping.
    case Type::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case Type::number_float:
      out += format_number(v.template get<double>());
      return;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      out += "null";
      return;
  }
  out += "null";
}

}  // namespace

std::string format_number(double v) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  // Both zeros compare equal to 0.0, so only the sign bit can tell -0.0 apart.
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  const tools::DecimalDigits d = tools::shortest_decimal(v);
  const double magnitude = std::fabs(v);
  if (magnitude >= 1e-5 && magnitude < 1e16) return tools::plain_decimal(d, ".0");
  // Exponent form: lower-case "e", no plus sign, no padded exponent digits.
  std::string out;
  // For 1.5e-7 the digits are "15" and the exponent -7: "1", then ".5", then "e-7". A single
  // digit, as in 1e16, gets no point.
  if (d.negative) out.push_back('-');
  out.push_back(d.digits.front());
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  out.push_back('e');
  out += std::to_string(d.exponent);
  return out;
}

void append_json_string(std::string& out, std::string_view raw) {
  static constexpr char hex[] = "0123456789abcdef";
  // Strings come from sources a downloader filled (pad numbers, names, file
  // names): a document must stay valid JSON whatever bytes they hold.
  std::string repaired;
  if (!tools::is_valid_utf8(raw)) repaired = tools::utf8_lossy(raw);
  // An empty `repaired` means no repair was needed: invalid input is never empty, and its repair
  // holds at least one U+FFFD.
  const std::string_view s = repaired.empty() ? raw : std::string_view(repaired);
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the test below 0x20 and
    // index `hex` out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string pretty_json(const nlohmann::ordered_json& value) {
  std::string out;
  write_value(out, value, 0, true);
  return out;
}

std::string pretty_json(const nlohmann::json& value) {
  std::string out;
  write_value(out, value, 0, true);
  return out;
}

std::string compact_json(const nlohmann::json& value) {
  std::string out;
  write_value(out, value, 0, false);
  return out;
}

}  // namespace vellix::manifest
