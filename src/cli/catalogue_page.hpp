#pragma once
// The catalogue page as the commands write it.

#include <string>

namespace vellix::cli {

// Writes the catalogue page (`out`, or index.html at the library root) and
// prints its line; false after printing the error.
bool write_catalogue_page(const std::string& out);

}  // namespace vellix::cli
