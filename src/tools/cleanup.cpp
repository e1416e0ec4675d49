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

// Several threads (scan --jobs) register temporaries and children at once:
// a slot is taken by compare-and-swap, and the handler reads only slots
// marked in use. Lock-free atomics are safe to read in a signal handler.
enum SlotState : int { free_slot = 0, filling = 1, in_use = 2 };

struct Slot {
  char path[PATH_MAX];
  CleanupKind kind;
  std::atomic<int> used;
};

Slot slots[slot_count];

constexpr int group_count = 64;
std::atomic<pid_t> running_groups[group_count];
thread_local int my_group_slot = -1;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

int claim(const std::filesystem::path& path, CleanupKind kind) {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < slot_count; ++i) {
    int expected = free_slot;
    if (!slots[i].used.compare_exchange_strong(expected, filling)) continue;
    std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
    slots[i].kind = kind;
    slots[i].used.store(in_use);
    return i;
  }
  return -1;
}

void release(int slot) {
  if (slot >= 0) slots[slot].used.store(free_slot);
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
  for (auto& g : running_groups) {
    const pid_t group = g.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  for (auto& slot : slots) {
    if (slot.used.load() != in_use) continue;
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
  if (my_group_slot >= 0) {
    running_groups[my_group_slot].store(0);
    my_group_slot = -1;
  }
  if (group <= 0) return;
  for (int i = 0; i < group_count; ++i) {
    pid_t expected = 0;
    if (running_groups[i].compare_exchange_strong(expected, group)) {
      my_group_slot = i;
      return;
    }
  }
}

}  // namespace vellix::tools
