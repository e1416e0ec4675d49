#pragma once
// The entries of an open directory by the raw system call: no allocation
// (it runs inside a signal handler too) and no second descriptor, so the
// caller keeps using `fd` for *at() calls relative to the directory.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace vellix::tools {

// Calls `visit(name)` for each entry of `fd`, "." and ".." included. Answers
// false when the listing failed part-way (the entries so far were visited).
template <typename Visit>
bool each_dir_entry(int fd, Visit visit) {
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
    for (long off = 0; off < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short reclen = 0;
      std::memcpy(&reclen, buf + off + 16, sizeof reclen);
      visit(static_cast<const char*>(buf + off + 19));
      off += reclen;
    }
  }
}

}  // namespace vellix::tools
