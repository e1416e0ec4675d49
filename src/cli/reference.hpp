#pragma once
// What a user needs besides the command tree: the environment the program
// reads, its exit statuses and the files it touches. `--help` and the manual
// page are both written from these tables, so they say the same thing.

#include <string>
#include <string_view>
#include <vector>

namespace vellix::cli {

struct ReferenceEntry {
  std::string_view name;
  std::string text;  // one paragraph, no line breaks
};

const std::vector<ReferenceEntry>& environment_table();
const std::vector<ReferenceEntry>& exit_status_table();
const std::vector<ReferenceEntry>& files_table();

// The ENVIRONMENT and EXIT STATUS sections printed below the root help.
std::string help_footer();

}  // namespace vellix::cli
