#pragma once
// The work of `install`: fetch the skill file, write it and the bash
// completion script under a home directory, hook completions into .bashrc.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tools/error.hpp"

namespace vellix::cli {

inline constexpr std::size_t max_skill_bytes = 10485760;
inline constexpr std::chrono::milliseconds skill_timeout{10000};
inline constexpr std::string_view fallback_home = "/home/orvane";
// Names a skill file other than the built-in one, e.g. a local copy of the wiki.
inline constexpr std::string_view skill_url_variable = "VELLIX_SKILL_URL";
inline constexpr std::string_view hook_marker = "# vellix completions";
inline constexpr std::string_view hook_text =
    "\n# vellix completions\neval \"$(vellix completions bash 2>/dev/null)\"\n";

// $HOME verbatim (even empty) when set and valid UTF-8, else "/home/orvane".
std::filesystem::path home_directory();

// The host name of an absolute URL ("https://user@host:8443/x" gives "host").
std::string url_host(std::string_view url);

// One GET of `url`, the body as UTF-8 text. The body is never held beyond
// `max_bytes`: the transfer stops as soon as it would grow past that. Failure
// messages: "could not reach {url}: {err}", "wiki returned HTTP {code} for
// {url}", "read SKILL.md body from {url}: {err}".
tools::Result<std::string> fetch_skill(std::string_view url,
                                       std::chrono::milliseconds timeout = skill_timeout,
                                       std::size_t max_bytes = max_skill_bytes);

// Appends the completion hook to an existing `bashrc` unless its bytes
// already hold the marker line. Never creates the file. True when appended
// (a failed write after a successful open still counts, as nothing can be
// said about what reached the file).
bool add_completion_hook(const std::filesystem::path& bashrc);

struct InstallReport {
  std::filesystem::path skill_file;
  std::size_t skill_bytes = 0;
  std::filesystem::path completion_dir;
  bool hook_appended = false;
};

// Receives each OK line of a successful install as soon as its step is done.
using InstallLineSink = std::function<void(std::string_view line)>;

struct CompletionPlacement {
  // Where the bash completion file goes; empty means
  // home/.local/share/bash-completion/completions.
  std::filesystem::path completion_dir;
  // The .bashrc hook is only needed where nothing else loads the file.
  bool add_hook = true;
};

// The directory bash-completion searches for a user's own completions:
// $BASH_COMPLETION_USER_DIR/completions, else
// $XDG_DATA_HOME/bash-completion/completions, else
// home/.local/share/bash-completion/completions. A variable counts only when
// it holds an absolute path in UTF-8.
std::filesystem::path user_completion_dir(const std::filesystem::path& home);

// True when bash-completion is installed system-wide, which loads a user's
// completion file on demand without any .bashrc line.
bool bash_completion_installed();

// The skill URL: the built-in one, or `override_value` (the environment's
// VELLIX_SKILL_URL) when set and not empty. Only https is accepted, and http
// to this machine (for a local copy of the wiki); otherwise the message is
// "VELLIX_SKILL_URL must be an https URL (or http to this machine): {value}".
tools::Result<std::string> choose_skill_url(const char* override_value);

// The completion steps of `install` on their own: the completion file and,
// where wanted, the hook. Best effort; reports its lines through `report_ok`.
InstallReport install_completions(const std::filesystem::path& home,
                                  const CompletionPlacement& placement,
                                  const InstallLineSink& report_ok = {});

// Everything `install` does, below `home`. A failure to fetch, to create the
// skill directory ("mkdir {dir}: {err}") or to write the skill file ("write
// {path}: {err}") aborts; later steps are best effort.
tools::Result<InstallReport> install_into(std::string_view skill_url,
                                          const std::filesystem::path& home,
                                          const InstallLineSink& report_ok = {},
                                          std::chrono::milliseconds timeout = skill_timeout,
                                          const CompletionPlacement& placement = {});

}  // namespace vellix::cli
