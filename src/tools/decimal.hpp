#pragma once
// Shortest round-trip decimal digits of a double, and their plain layout.
// The theme and the manifest write numbers in different outer forms, but both
// take the digits std::to_chars picks and lay them out themselves.

#include <string>
#include <string_view>

namespace vellix::tools {

// value = (negative ? -1 : 1) × d.ddd… × 10^exponent, `digits` without the point.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// `value` must be finite.
DecimalDigits shortest_decimal(double value);

// Plain notation without exponent ("0.00123", "148.5", "100"); `integral_suffix`
// is appended when there is no fractional part (".0" for JSON, "" for SVG).
std::string plain_decimal(const DecimalDigits& d, std::string_view integral_suffix);

// Fixed notation with `decimals` places, as printf's "%.*f" writes it, for
// any double ("-12.5000", "1" and 70 zeros ".0000", "inf").
std::string fixed_decimal(double value, int decimals);

}  // namespace vellix::tools
