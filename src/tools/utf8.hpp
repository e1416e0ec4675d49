#pragma once
#include <string>
#include <string_view>

namespace vellix::tools {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text safe to put before a person at a terminal: every control
// character (C0 including line feed and tab, DEL, and the C1 range U+0080 to
// U+009F) and every byte of an invalid sequence written as `\xNN` per byte;
// all other text unchanged. Text from sources passes through this so it can
// neither move the cursor, retitle the window nor forge a line.
std::string escape_controls(std::string_view bytes);

}  // namespace vellix::tools
