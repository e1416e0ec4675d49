#include "manifest/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vellix::manifest {
namespace {

template <class Json>
void write_value(std::string& out, const Json& v, int indent, bool pretty);

void newline(std::string& out, int indent) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

template <class Json>
void write_container(std::string& out, const Json& v, int indent, bool pretty) {
  const bool is_object = v.is_object();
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
  if (!std::isfinite(v)) return "null";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";

  // The shortest round-trip digits come from to_chars; only their layout is ours.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exp_text = sci.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  if (exp_text.front() == '-' || exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exp_negative) exponent = -exponent;

  const double magnitude = std::fabs(v);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const long int_digits = exponent + 1;  // digits before the decimal point
    const long n = static_cast<long>(digits.size());
    if (int_digits <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-int_digits), '0');
      out += digits;
    } else if (int_digits >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(int_digits - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(int_digits));
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(int_digits));
    }
  } else {
    out.push_back(digits.front());
    if (digits.size() > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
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
