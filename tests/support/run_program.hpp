#pragma once
// Runs the built vellix binary (or any program) the way a user would, and
// collects what it printed.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellix::testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  // Changes to the inherited environment: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> cwd;
  bool stdout_is_tty = false;  // give the child a pseudo-terminal as standard output
  bool stderr_is_tty = false;  // same for standard error
};

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options = {});

// Where the build puts the stand-in programs (companions/bin beside src/).
std::string companions_bin();

// Environment changes that give KiCad's kicad-cli a private, writable home under `dir`
// (settings, colour themes, caches), so neither the account running the tests nor a
// person's own KiCad settings change what a test sees.
std::map<std::string, std::optional<std::string>> private_kicad_env(const std::string& dir);

// Whether KiCad's kicad-cli is installed where scripts/install-deps.sh puts it.
bool real_kicad_cli_installed();

// Runs the vellix binary built alongside the tests.
ProgramResult run_vellix(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace vellix::testing
