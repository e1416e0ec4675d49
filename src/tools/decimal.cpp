#include "tools/decimal.hpp"

#include <algorithm>

#include <charconv>

namespace vellix::tools {

DecimalDigits shortest_decimal(double value) {
  // The scientific form carries the shortest digits; the fixed form of
  // to_chars would spell a large integral double's exact binary value.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  DecimalDigits d;
  if (!sci.empty() && sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  if (e != std::string_view::npos) {
    std::string_view exponent_text = sci.substr(e + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), d.exponent);
  }
  return d;
}

std::string plain_decimal(const DecimalDigits& d, std::string_view integral_suffix) {
  std::string out;
  if (d.negative) out.push_back('-');
  const long whole = static_cast<long>(d.exponent) + 1;  // digits before the point
  const long count = static_cast<long>(d.digits.size());
  if (whole <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole), '0');
    out += d.digits;
  } else if (whole >= count) {
    out += d.digits;
    out.append(static_cast<std::size_t>(whole - count), '0');
    out += integral_suffix;
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(whole));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(whole), std::string::npos);
  }
  return out;
}

std::string fixed_decimal(double value, int decimals) {
  // The plain form of the largest double has 309 digits; room for those, the
  // sign, the point and any decimals a caller asks for.
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, std::min(decimals, 150));
  return std::string(buffer, result.ptr);
}

}  // namespace vellix::tools
