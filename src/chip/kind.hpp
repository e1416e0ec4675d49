#pragma once
// The kinds of thumbnail a chip has and every fact that differs between them.
// A new kind is one enumerator here and one row in kind.cpp; the driver, the
// errors file, `rerender --kind` and the completions all walk this table.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "chip/layout.hpp"

namespace vellix::chip {

// In render order. The 3D kind is `three_d` wherever code names it.
enum class Kind { sym = 0, fp = 1, three_d = 2 };

inline constexpr std::size_t kind_count = 3;
inline constexpr std::array<Kind, kind_count> all_kinds = {Kind::sym, Kind::fp, Kind::three_d};

struct KindInfo {
  const char* name;    // "sym", "fp", "3d": the errors-file key, `--kind` value and report member
  const char* column;  // the name padded to five columns, as status lines start
  // The source it renders from, found by open_chip from `extensions` in order.
  std::optional<std::filesystem::path> ChipDir::*source;
  std::array<const char*, 2> extensions;  // without the dot; unused slots are null
  // The file a successful render's status line names.
  std::filesystem::path (*output_path)(const ChipDir&);
  const char* skip_line;     // the status line when the source is missing
  const char* skip_message;  // the errors-file text when the source is missing
};

const KindInfo& info(Kind k);

// The kind whose name is `name` exactly.
std::optional<Kind> parse_kind(std::string_view name);

// A set of kinds, walked in render order.
class KindSet {
 public:
  constexpr KindSet() = default;
  static constexpr KindSet all() { return KindSet((1u << kind_count) - 1); }
  static constexpr KindSet only(Kind k) { return KindSet(1u << static_cast<unsigned>(k)); }
  constexpr bool has(Kind k) const { return (bits_ >> static_cast<unsigned>(k)) & 1u; }

 private:
  constexpr explicit KindSet(unsigned bits) : bits_(bits) {}
  unsigned bits_ = 0;
};

}  // namespace vellix::chip
