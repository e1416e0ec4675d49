#include "tools/cleanup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "tools/dir_entries.hpp"

namespace vellix::tools {
namespace {

// Enough for every worker of the largest `scan --jobs` at once: each holds
// a few (two scratch directories and a file being written) and each of the
// run's 3D requests one more.
constexpr int slot_count = 384;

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

constexpr int group_count = 128;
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

// Entries of one directory level.
void empty_directory(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  tools::each_dir_entry(fd, [fd](const char* name) {
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ::unlinkat(fd, name, 0);
  });
  ::close(fd);
}

// The other threads are halted before anything is ended or removed: a
// worker that went on would see its child die and record a failure the
// interrupt caused, make a temporary after the sweep, or start a child
// after the groups were ended. A thread is halted between system calls, so
// a rename is either done or not begun, and what it made is registered.
std::atomic<int> halted{0};
std::atomic<bool> halt_ready{false};

void on_halt(int) {
  halted.fetch_add(1);
  for (;;) ::pause();  // every signal is blocked here; _exit ends it
}

int halt_signal() { return SIGRTMIN + 1; }

void halt_other_threads() {
  if (!halt_ready.load()) return;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  const pid_t process = ::getpid();
  const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int sent = 0;
  tools::each_dir_entry(fd, [&](const char* name) {
    pid_t tid = 0;
    for (const char* c = name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
    if (tid > 0 && tid != self && ::syscall(SYS_tgkill, process, tid, halt_signal()) == 0) ++sent;
  });
  ::close(fd);
  // A thread inside a long system call halts when it returns; a bounded
  // wait, so a thread stuck in the kernel cannot keep the process alive.
  struct timespec tick {0, 1000000};
  for (int i = 0; i < 3000 && halted.load() < sent; ++i) ::nanosleep(&tick, nullptr);
}

}  // namespace

void prepare_signal_cleanup() {
  struct sigaction action {};
  action.sa_handler = &on_halt;
  sigfillset(&action.sa_mask);
  if (::sigaction(halt_signal(), &action, nullptr) == 0) halt_ready.store(true);
}

void block_halt(sigset_t& set) { sigaddset(&set, halt_signal()); }

void clean_up_after_signal() noexcept {
  // Two signals taken on two threads at once: the first one cleans up, the
  // other thread waits to be halted like the rest.
  static std::atomic<bool> begun{false};
  if (begun.exchange(true)) {
    sigset_t all_but_halt;
    sigfillset(&all_but_halt);
    sigdelset(&all_but_halt, halt_signal());
    ::pthread_sigmask(SIG_SETMASK, &all_but_halt, nullptr);
    for (;;) ::pause();
  }
  halt_other_threads();
  for (auto& g : running_groups) {
    const pid_t group = g.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  for (auto& slot : slots) {
    if (slot.used.load() != in_use) continue;
    if (slot.kind == CleanupKind::file) {
      ::unlink(slot.path);
    } else {
      // A child ended a moment ago may still finish the file it was making.
      struct timespec pause_ms {0, 10000000};
      for (int attempt = 0; attempt < 20; ++attempt) {
        empty_directory(slot.path);
        if (::rmdir(slot.path) == 0 || errno != ENOTEMPTY) break;
        ::nanosleep(&pause_ms, nullptr);
      }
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
