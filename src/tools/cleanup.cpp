#include "tools/cleanup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace vellix::tools {
namespace {

constexpr int slot_count = 32;

struct Slot {
  char path[PATH_MAX];
  CleanupKind kind;
  volatile sig_atomic_t used;
};

Slot slots[slot_count];
volatile sig_atomic_t running_group = 0;

int claim(const std::filesystem::path& path, CleanupKind kind) {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < slot_count; ++i) {
    if (slots[i].used) continue;
    std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
    slots[i].kind = kind;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slots[i].used = 1;
    return i;
  }
  return -1;
}

void release(int slot) {
  if (slot >= 0) slots[slot].used = 0;
}

// Entries of one directory level, by the raw system call: opendir allocates.
void empty_directory(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short reclen = 0;
      std::memcpy(&reclen, buf + off + 16, sizeof reclen);
      const char* name = buf + off + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        ::unlinkat(fd, name, 0);
      }
      off += reclen;
    }
  }
  ::close(fd);
}

}  // namespace

void clean_up_after_signal() noexcept {
  const pid_t group = running_group;
  if (group > 0) ::kill(-group, SIGKILL);
  for (auto& slot : slots) {
    if (!slot.used) continue;
    if (slot.kind == CleanupKind::file) {
      ::unlink(slot.path);
    } else {
      empty_directory(slot.path);
      ::rmdir(slot.path);
    }
  }
}

TemporaryGuard::TemporaryGuard(const std::filesystem::path& path, CleanupKind kind)
    : slot_(claim(path, kind)) {}

TemporaryGuard::~TemporaryGuard() {
  release(slot_);
}

TemporaryGuard::TemporaryGuard(TemporaryGuard&& other) noexcept : slot_(other.slot_) {
  other.slot_ = -1;
}

TemporaryGuard& TemporaryGuard::operator=(TemporaryGuard&& other) noexcept {
  if (this != &other) {
    release(slot_);
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void set_running_child_group(pid_t group) {
  running_group = group;
}

}  // namespace vellix::tools
