/*
 * Lists the chip directories under a library root and picks out those that hold a pending marker.
 * list_chips reads the directory, library_chips puts a check of the root before it, and
 * pending_chips filters that list with one stat per chip. library_root_problem makes its own
 * checks of the root and puts the reason into words.
 */
#include "chip/pending_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "chip/layout.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::chip {
namespace {

// Closes the directory stream on every way out of a function, early error returns included. It may
// hold the null of a failed opendir, which callers test through get().
class DirHandle {
 public:
  explicit DirHandle(DIR* d) : d_(d) {}
  ~DirHandle() {
    if (d_ != nullptr) ::closedir(d_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

}  // namespace

namespace {

// An empty root is the working directory, as for every other use of it.
const char* listed_name(const fs::path& root) { return root.empty() ? "." : root.c_str(); }

}  // namespace

tools::Result<std::vector<std::string>> list_chips(const fs::path& root) {
  DirHandle dir(::opendir(listed_name(root)));
  if (dir.get() == nullptr) return tools::ErrorChain::from_errno(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only an error sets errno, so it
    // must be zero before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return tools::ErrorChain::from_errno(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    // The entry's own type, never the target of a link.
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not report the type. The entry is then examined without following
    // links, so that a link to a directory is left out here too.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return tools::ErrorChain::from_errno(errno);
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    // The test for a leading dot also drops "." and "..".
    if (!is_dir || !tools::is_valid_utf8(name) || name.front() == '.') continue;
    names.emplace_back(name);
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

tools::Result<std::vector<std::string>> library_chips(const fs::path& root) {
  struct stat st {};
  // Only a failed stat gives the empty list. A root that is a plain file passes here and fails in
  // list_chips with the error of opendir.
  if (::stat(listed_name(root), &st) != 0) return std::vector<std::string>{};
  return list_chips(root);
}

std::optional<std::string> library_root_problem(const fs::path& root) {
  const char* where = listed_name(root);
  struct stat st {};
  if (::stat(where, &st) != 0) {
    // ENOTDIR means that a component before the last is not a directory, so nothing can exist at
    // this path.
    if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
    return "cannot be listed: " + tools::ErrorChain::from_errno(errno).message();
  }
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  DirHandle dir(::opendir(where));
  if (dir.get() == nullptr) {
    return "cannot be listed: " + tools::ErrorChain::from_errno(errno).message();
  }
  return std::nullopt;
}

tools::Result<std::vector<std::string>> pending_chips(const std::function<fs::path()>& root) {
  auto chips = library_chips(root());
  if (!chips) return chips;
  struct stat st {};
  std::vector<std::string> pending;
  std::string marker;
  for (const std::string& name : *chips) {
    marker.assign(root().native());
    // An empty root gets no slash: the marker of ABC is then "ABC/.thumb-pending" under the
    // working directory, not a path from "/".
    if (!marker.empty() && marker.back() != '/') marker.push_back('/');
    marker += name;
    marker += '/';
    marker += pending_marker;
    if (::stat(marker.c_str(), &st) == 0) pending.push_back(name);
  }
  return pending;
}

tools::Result<std::vector<std::string>> pending_chips(const fs::path& root) {
  return pending_chips([&root] { return root; });
}

}  // namespace vellix::chip
