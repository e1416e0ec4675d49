#pragma once
// The manual page vellix(1), written from the command tree and the
// reference tables, in the man(7) macros.

#include <ostream>
#include <vector>

#include "cli/command_tree.hpp"

namespace vellix::cli {

void write_man_page(const std::vector<SubcommandSpec>& tree, std::ostream& out);

}  // namespace vellix::cli
