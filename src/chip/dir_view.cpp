/*
 * Reads a directory once into a sorted list of names and keeps the directory open, so that later
 * questions are asked relative to that descriptor. Lookups are a binary search in the list, and
 * the first status asked for a name is stored in its entry and reused by stat, print and
 * newest_change_ns. read uses the list only to see that the name was there and opens the file
 * again on each call.
 */
#include "chip/dir_view.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "tools/dir_entries.hpp"
#include "tools/files.hpp"

namespace vellix::chip {

std::shared_ptr<DirView> DirView::open(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::vector<Entry> entries;
  bool too_many = false;
  const bool listed = tools::each_dir_entry(fd, [&](const char* raw) {
    const std::string_view name(raw);
    if (name == "." || name == ".." || too_many) return;
    // Exactly 1024 entries still make a view; one more sets the flag. The callback cannot stop the
    // listing, so the names after that are passed over.
    if (entries.size() == dir_view_max_entries) {
      too_many = true;
      return;
    }
    entries.push_back(Entry{std::string(name)});
  });
  if (!listed || too_many) {
    ::close(fd);
    return nullptr;
  }
  // find() searches with this same byte order, so the entries must be sorted before the view is
  // built and must stay in that order.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // From here the view owns fd and closes it in its destructor; the failure paths above close it
  // themselves.
  return std::shared_ptr<DirView>(new DirView(fd, std::move(entries)));
}

DirView::~DirView() {
  if (fd_ >= 0) ::close(fd_);
}

const DirView::Entry* DirView::find(std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != entries_.end() && it->name == name ? &*it : nullptr;
}

DirView::Entry* DirView::find(std::string_view name) {
  return const_cast<Entry*>(static_cast<const DirView*>(this)->find(name));
}

bool DirView::has(std::string_view name) const { return find(name) != nullptr; }

std::optional<struct stat> DirView::stat(std::string_view name) {
  Entry* e = find(name);
  if (e == nullptr) return std::nullopt;
  if (!e->asked) {
    // Set before the result is known, so a failure is remembered too: a dangling link is tried
    // once and stays absent for the life of this view.
    e->asked = true;
    e->ok = ::fstatat(fd_, e->name.c_str(), &e->st, 0) == 0;
  }
  if (!e->ok) return std::nullopt;
  return e->st;
}

std::optional<std::string> DirView::read(std::string_view name, std::uint64_t limit) {
  const Entry* e = find(name);
  if (e == nullptr) return std::nullopt;
  auto bytes = tools::read_bytes_at(fd_, e->name.c_str(), limit, nullptr, tools::Links::refuse);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::string DirView::print() {
  std::string out;
  for (Entry& e : entries_) {
    out += e.name;
    // A file name cannot contain a NUL, so the name's end is clear even when it holds spaces or
    // newlines.
    out += '\0';
    if (const auto st = stat(e.name)) {
      for (const long long v :
           {static_cast<long long>(st->st_dev), static_cast<long long>(st->st_ino),
            static_cast<long long>(st->st_mode), static_cast<long long>(st->st_size),
            static_cast<long long>(st->st_mtim.tv_sec), static_cast<long long>(st->st_mtim.tv_nsec),
            static_cast<long long>(st->st_ctim.tv_sec), static_cast<long long>(st->st_ctim.tv_nsec)}) {
        // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars always
        // has room.
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        out.append(buf, end);
        out += ' ';
      }
    } else {
      out += '?';
    }
    out += '\n';
  }
  return out;
}

std::int64_t DirView::newest_change_ns() {
  std::int64_t newest = 0;
  for (Entry& e : entries_) {
    if (const auto st = stat(e.name)) {
      newest = std::max(newest, static_cast<std::int64_t>(st->st_ctim.tv_sec) * 1'000'000'000 +
                                    st->st_ctim.tv_nsec);
    }
  }
  return newest;
}

}  // namespace vellix::chip
