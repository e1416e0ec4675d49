#pragma once
// `--jobs N` as `scan` and `diff` read it.

#include "cli/args.hpp"

namespace vellix::cli {

inline constexpr unsigned max_jobs = 64;

// The value of the command's "jobs" argument; anything but a whole number
// from 1 to max_jobs is a usage error (status 2).
unsigned read_jobs(const Cli& cli);

}  // namespace vellix::cli
