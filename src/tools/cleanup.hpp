#pragma once
// What an interrupted run leaves behind: the temporaries it created and the
// child it was waiting for. A signal handler can only do a few things safely,
// so the registry is a fixed table of paths and process groups that the
// handler walks with plain system calls.

#include <signal.h>
#include <sys/types.h>

#include <filesystem>

namespace vellix::tools {

// For a signal handler, and safe to call from one: halts every other thread
// of the process where it stands (once prepare_signal_cleanup has run), then
// ends each running child's whole process group and removes every
// registered temporary (a registered directory loses its files and then
// itself). Every finished output was moved into place by rename, so old
// outputs stay intact. The handler itself, and the exit that follows, belong
// to the command layer.
void clean_up_after_signal() noexcept;

// Sets up the halting of other threads (a real-time signal of ours); called
// once at start-up, before any thread is started.
void prepare_signal_cleanup();

// Adds the halting signal to `set`: a thread blocks it while a step must not
// be cut in two (starting a child and registering its group).
void block_halt(sigset_t& set);

enum class CleanupKind { file, directory };

// Registers a temporary for removal on a signal while the object lives. A
// table that is full registers nothing (the temporary is then only removed
// by its owner). Registration may precede the temporary's creation.
class TemporaryGuard {
 public:
  TemporaryGuard() = default;
  TemporaryGuard(const std::filesystem::path& path, CleanupKind kind);
  ~TemporaryGuard();
  TemporaryGuard(TemporaryGuard&& other) noexcept;
  TemporaryGuard& operator=(TemporaryGuard&& other) noexcept;
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

 private:
  int slot_ = -1;
};

// The process group of the child this thread is waiting for; 0 for none.
// Each thread has its own; all of them are ended on a signal.
void set_running_child_group(pid_t group);

}  // namespace vellix::tools
