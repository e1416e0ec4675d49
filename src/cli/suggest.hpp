#pragma once
// "Did you mean": near misses for a mistyped subcommand or a chip MPN typed
// in the wrong case.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_tree.hpp"

namespace vellix::cli {

// Edits (insert, delete, substitute, swap two neighbours) between `a` and
// `b`, ASCII letters compared without case.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The subcommands nearest to `word`, when at most two edits away; several
// only when equally near. Empty for an exact name.
std::vector<std::string> similar_subcommands(std::string_view word,
                                             const std::vector<SubcommandSpec>& tree);

// Directories of `root` whose names equal `mpn` but for ASCII case (at most
// `limit` of them, in name order). Empty when `mpn` itself names one.
std::vector<std::string> chips_differing_by_case(const std::filesystem::path& root,
                                                 std::string_view mpn, std::size_t limit = 4);

// "Did you mean `a`?", "Did you mean `a` or `b`?"; empty for no names.
std::string did_you_mean(const std::vector<std::string>& names);

// After "chip not in library": a hint line naming chips that differ from
// `mpn` only in case, if there are any.
void hint_chip_case(std::string_view mpn);

}  // namespace vellix::cli
