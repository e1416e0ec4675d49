#pragma once
// Ctrl-C during a long run: the first one asks the run to wind down (finish
// what is under way, start nothing new); a second one gets whatever the
// process did on the signal before, so a stuck run can still be ended.

namespace vellix::cli {

class GracefulInterrupt {
 public:
  GracefulInterrupt();   // starts listening for SIGINT
  ~GracefulInterrupt();  // puts the earlier SIGINT handling back
  GracefulInterrupt(const GracefulInterrupt&) = delete;
  GracefulInterrupt& operator=(const GracefulInterrupt&) = delete;

  // True once SIGINT has arrived; safe to ask from any thread.
  static bool requested();
};

// The exit status of a run ended by SIGINT (128 + 2), as shells report it.
inline constexpr int interrupted_status = 130;

}  // namespace vellix::cli
