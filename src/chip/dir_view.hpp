#pragma once
// One look at a chip directory for the views that read every chip once
// (`status --all`, the catalogue): the names listed in one pass, and each
// file's status asked relative to the directory, once, instead of resolving
// the whole path again for every question about it. A name the listing did
// not see is answered "not there" without asking the system at all.
//
// A view is a moment's picture: it is never kept across a render (which
// changes the directory), and one view is for one thread.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::chip {

// Beyond this many entries a directory is not a chip as vellix writes one;
// it gets no view (and is read by path, as without one), so a view's memory
// stays small whatever is in the directory.
inline constexpr std::size_t dir_view_max_entries = 1024;

class DirView {
 public:
  // Nothing when the directory cannot be opened and listed, or is too large.
  static std::shared_ptr<DirView> open(const std::filesystem::path& dir);
  ~DirView();
  DirView(const DirView&) = delete;
  DirView& operator=(const DirView&) = delete;

  bool has(std::string_view name) const;
  // The entry's status with links followed, as stat(2) would give it; nothing
  // when it is not there or cannot be read.
  std::optional<struct stat> stat(std::string_view name);
  // The entry's bytes when it is a regular file of at most `limit` bytes,
  // opened relative to the directory and never through a link.
  std::optional<std::string> read(std::string_view name, std::uint64_t limit);
  // Every entry's name with its identity, size, and modification and change
  // times (links followed), as one text: while it stays the same, nothing in
  // the directory was added, removed, replaced or written to.
  std::string print();
  // The latest change time (ns since the epoch) of any entry that could be
  // read; 0 for none.
  std::int64_t newest_change_ns();

 private:
  struct Entry {
    std::string name;
    bool asked = false;
    bool ok = false;
    struct stat st {};
  };
  DirView(int fd, std::vector<Entry> entries) : fd_(fd), entries_(std::move(entries)) {}
  Entry* find(std::string_view name);
  const Entry* find(std::string_view name) const;

  int fd_ = -1;
  std::vector<Entry> entries_;  // sorted by name
};

}  // namespace vellix::chip
