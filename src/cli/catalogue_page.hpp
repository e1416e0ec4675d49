#pragma once
// The catalogue page as the commands write it.

#include <string>

namespace vellix::cli {

// Writes the catalogue page (`out`, or index.html at the library root) and
// prints its line (and, with `json`, its JSON document); false after
// printing the error.
bool write_catalogue_page(const std::string& out, bool json = false);

}  // namespace vellix::cli
