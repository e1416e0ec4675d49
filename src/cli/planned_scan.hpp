#pragma once
// `scan` with --changed, --dry-run or --json; the plain scan stays in cmd_scan.cpp.

#include "cli/args.hpp"

namespace vellix::cli {

void run_planned_scan(const Cli& cli);

}  // namespace vellix::cli
