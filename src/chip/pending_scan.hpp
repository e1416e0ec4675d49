#pragma once
// Which chips of the library carry a ".thumb-pending" marker.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/error.hpp"

namespace vellix::chip {

// The names of the chip directories directly under `root`, in ascending byte
// order: real directories only (a link to one is not a chip), names that are
// valid UTF-8 and do not begin with ".". Fails with the system error when the
// root cannot be listed or an entry cannot be read or examined.
tools::Result<std::vector<std::string>> list_chips(const std::filesystem::path& root);
// The same, where a root at which nothing exists (or that cannot be
// examined) is a library without chips rather than a failure.
tools::Result<std::vector<std::string>> library_chips(const std::filesystem::path& root);

// Why `root` holds no library to list: "does not exist", "is not a
// directory", or "cannot be listed: {system error text}"; nothing when it can
// be listed. library_chips reads such a root as a library without chips, so
// the commands that list the library ask this to say so.
std::optional<std::string> library_root_problem(const std::filesystem::path& root);

// The chips of list_chips whose directory holds a ".thumb-pending" entry
// (links followed). A root where nothing exists has no chips. `root` is asked
// once for the listing and again for each chip's marker, so every marker is
// looked up under the root as it reads at that moment.
tools::Result<std::vector<std::string>> pending_chips(
    const std::function<std::filesystem::path()>& root);
// The same with a fixed root.
tools::Result<std::vector<std::string>> pending_chips(const std::filesystem::path& root);

}  // namespace vellix::chip
