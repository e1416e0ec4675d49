#include "tools/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace vellix::tools {
namespace {

// Length of the valid sequence starting at `i`, or 0 when it is invalid. On
// an invalid sequence `bad_len` gets the length of its maximal valid prefix
// (at least 1): that run becomes one U+FFFD, as the Unicode standard advises.
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t* bad_len = nullptr) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return 1;
  if (bad_len != nullptr) *bad_len = 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    if (bad_len != nullptr) *bad_len = k + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII runs.
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = valid_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = valid_sequence_length(bytes, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string escape_controls(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  const auto escape = [&](std::string_view run) {
    for (const char ch : run) {
      const auto c = static_cast<std::uint8_t>(ch);
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      if (b0 < 0x20 || b0 == 0x7F) {
        escape(bytes.substr(i, 1));
      } else {
        out.push_back(bytes[i]);
      }
      ++i;
      continue;
    }
    std::size_t bad = 1;
    const std::size_t n = valid_sequence_length(bytes, i, &bad);
    // U+0080..U+009F are C2 80..C2 9F: the C1 controls (CSI among them).
    const bool c1 = n == 2 && b0 == 0xC2 && static_cast<std::uint8_t>(bytes[i + 1]) < 0xA0;
    if (n == 0 || c1) {
      escape(bytes.substr(i, n == 0 ? bad : n));
      i += n == 0 ? bad : n;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace vellix::tools
