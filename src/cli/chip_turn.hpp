#pragma once
// `once` and `rerender` wait their turn at a chip another process renders:
// saying at once what they wait for, and for no longer than `--wait` allows.

#include <string>
#include <string_view>

#include "chip/chip_lock.hpp"
#include "cli/args.hpp"

namespace vellix::cli {

// The chip's lock, waited for as `--wait` allows. Ends the process with
// status 1 ("{failed}: …") when the time runs out or the lock file is
// refused, and with status 2 when `--wait` is not a number of seconds.
chip::ChipLock take_chip_turn(const Cli& cli, const std::string& mpn, std::string_view failed);

}  // namespace vellix::cli
