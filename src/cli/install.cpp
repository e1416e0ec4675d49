/*
 * Puts a skill file and a bash completion script below a home directory. install_into runs the
 * steps in order: fetch_skill downloads the text into memory, the text is written to disk, and
 * then install_completions writes the script and, if the placement asks for it, has
 * add_completion_hook extend .bashrc. Errors up to the skill file come back as an error chain,
 * while errors in the completion steps are dropped. The URL, home and placement arrive as
 * parameters: install_into does not itself call choose_skill_url, home_directory,
 * user_completion_dir or bash_completion_installed.
 */
#include "cli/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/args.hpp"
#include "cli/completions.hpp"
#include "tools/build_config.hpp"
#include "tools/files.hpp"
#include "tools/http.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::cli {
namespace {

// The innermost message of a chain: the operating system's own words.
const std::string& root_cause(const tools::ErrorChain& e) {
  const tools::ErrorChain* c = &e;
  while (c->cause() != nullptr) c = c->cause();
  return c->message();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes: if 30 of 50 go out, the loop drops those 30 and tries
    // again with the other 20.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal that arrives before anything was written is no failure, so the same bytes are
      // tried again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

fs::path home_directory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && tools::is_valid_utf8(home)) return fs::path(home);
  return fs::path(std::string(fallback_home));
}

std::string url_host(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    const auto close = url.find(']');
    // An IPv6 address has colons of its own, so the brackets mark its end and not the first ':'.
    // In "[::1]:8080" the ']' is at index 4, and substr(1, 3) gives "::1".
    return std::string(url.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  return std::string(url.substr(0, url.find(':')));
}

tools::Result<std::string> fetch_skill(std::string_view url, std::chrono::milliseconds timeout,
                                       std::size_t max_bytes) {
  const std::string where(url);
  tools::HttpRequest request;
  request.url = where;
  request.timeout = timeout;

  std::string body;
  long answered = 0;  // the final status, once its body has begun to arrive
  bool too_large = false;
  request.want_body = [&answered](long status) {
    answered = status;
    return true;
  };
  // A final answer whose headers arrived means the wiki was reached, even if
  // its body then broke off before a byte of it came (redirects don't count).
  long headed = 0;
  // Kept apart from `answered`, which is set only once a body begins: this one also sees answers
  // that break off right after their headers, and redirects.
  request.on_headers = [&headed](long status) { headed = status; };
  auto response = tools::http_request(request, [&](std::string_view chunk) {
    // An error page is not the skill: its status is all that is kept.
    if (answered >= 400) return false;
    // The body never exceeds max_bytes, so this subtraction cannot wrap, as adding the chunk size
    // to the body size might. With a limit of 10 and 8 bytes held, a chunk of 2 is taken and one
    // of 3 stops the transfer.
    if (chunk.size() > max_bytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  });

  const std::string body_failure = "read SKILL.md body from " + where + ": ";
  // A transfer stopped by the chunk callback may leave no response to ask, so the status noted
  // when the body began stands in. It has to be checked before the transfer error, or a 404 page
  // would be reported as a broken read.
  const long status = response ? response->status : answered;
  if (status >= 400) {
    return tools::ErrorChain("wiki returned HTTP " + std::to_string(status) + " for " + where);
  }
  if (!response) {
    // Checked before the general error text, because here the transfer was ended by the size limit
    // and the message should name that limit.
    if (too_large) {
      return tools::ErrorChain(body_failure + "body is larger than " + std::to_string(max_bytes) +
                               " bytes");
    }
    const std::string& err = response.error().message();
    if (headed >= 400) {
      return tools::ErrorChain("wiki returned HTTP " + std::to_string(headed) + " for " + where);
    }
    // Once an answer's headers or body have arrived, the wiki did answer.
    const bool answered_final = answered != 0 || (headed >= 200 && headed < 300);
    if (answered_final) return tools::with_context(response.error(), body_failure + err);
    return tools::with_context(response.error(), "could not reach " + where + ": " + err);
  }
  // Checked on the whole body, since a multi-byte character may be split between two chunks.
  if (!tools::is_valid_utf8(body)) {
    return tools::ErrorChain(body_failure + "stream did not contain valid UTF-8");
  }
  return body;
}

bool add_completion_hook(const fs::path& bashrc) {
  // The marker is looked for in the raw bytes: a .bashrc holding some
  // non-UTF-8 byte elsewhere must not get a second hook on every install.
  auto existing = tools::read_bytes(bashrc, tools::max_text_source_bytes);
  // hook_text contains the marker, so a second install finds the first one's hook and stops here.
  if (existing && existing->find(hook_marker) != std::string::npos) return false;
  // Without O_CREAT a missing .bashrc makes open fail, and the function returns false. O_APPEND
  // places the hook after whatever the file holds at that moment.
  const int fd = ::open(bashrc.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  (void)write_all(fd, hook_text);
  ::close(fd);
  return true;
}

fs::path user_completion_dir(const fs::path& home) {
  const auto usable = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    // The test for a leading '/' also turns away an empty value, which then counts as unset.
    if (value == nullptr || value[0] != '/' || !tools::is_valid_utf8(value)) return nullptr;
    return value;
  };
  if (const char* dir = usable("BASH_COMPLETION_USER_DIR")) return fs::path(dir) / "completions";
  if (const char* data = usable("XDG_DATA_HOME")) {
    return fs::path(data) / "bash-completion/completions";
  }
  return home / ".local/share/bash-completion/completions";
}

bool bash_completion_installed() {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as not
  // installed.
  return fs::exists("/usr/share/bash-completion/bash_completion", ec);
}

tools::Result<std::string> choose_skill_url(const char* override_value) {
  if (override_value == nullptr || override_value[0] == '\0') return std::string(tools::build::skill_url);
  const std::string url = override_value;
  const auto refuse = [&] {
    // The value may have been refused for not being UTF-8, so it is converted to keep the message
    // printable text.
    return tools::ErrorChain(std::string(skill_url_variable) +
                             " must be an https URL (or http to this machine): " +
                             tools::utf8_lossy(url));
  };
  if (!tools::is_valid_utf8(url)) return refuse();
  // The skill file instructs a coding assistant: it must not come over a
  // network in clear text.
  if (url.rfind("https://", 0) == 0 && !url_host(url).empty()) return url;
  if (url.rfind("http://", 0) == 0) {
    const std::string host = url_host(url);
    // The prefix alone would also let through a name such as "127.example.org"; allowing only
    // digits and dots rules that out.
    const bool loopback_v4 = host.rfind("127.", 0) == 0 &&
                             host.find_first_not_of("0123456789.") == std::string::npos;
    if (host == "localhost" || host == "::1" || loopback_v4) return url;
  }
  return refuse();
}

InstallReport install_completions(const fs::path& home, const CompletionPlacement& placement,
                                  const InstallLineSink& report_ok) {
  InstallReport report;
  // Completions are a convenience: failing to set them up does not undo the skill.
  report.completion_dir = placement.completion_dir.empty()
                              ? home / ".local/share/bash-completion/completions"
                              : placement.completion_dir;
  std::error_code ec;
  fs::create_directories(report.completion_dir, ec);
  (void)tools::write_text(report.completion_dir / "vellix",
                          completion_script(CompletionShell::bash));
  if (report_ok) report_ok("bash completions at " + report.completion_dir.string() + "/vellix");

  // hook_appended keeps its default of false when no hook is wanted, so the line below is reported
  // only after an actual append.
  if (placement.add_hook) report.hook_appended = add_completion_hook(home / ".bashrc");
  if (report.hook_appended && report_ok) {
    report_ok(".bashrc: completion hook appended (open a new shell or `source ~/.bashrc`)");
  }
  return report;
}

tools::Result<InstallReport> install_into(std::string_view skill_url, const fs::path& home,
                                          const InstallLineSink& report_ok,
                                          std::chrono::milliseconds timeout,
                                          const CompletionPlacement& placement) {
  // The download comes first: if it fails, no directory has been made and an earlier skill file is
  // left as it was.
  auto skill = fetch_skill(skill_url, timeout);
  if (!skill) return std::move(skill).error();

  const fs::path skill_dir = home / ".claude/skills/vellix";
  std::error_code ec;
  fs::create_directories(skill_dir, ec);
  if (ec) {
    return tools::with_context(tools::ErrorChain::from_os(ec),
                               "mkdir " + skill_dir.string() + ": " + ec.message());
  }
  const fs::path skill_file = skill_dir / "SKILL.md";
  if (auto written = tools::write_text(skill_file, *skill); !written) {
    // Copied, because the chain that holds this message is moved away in the next statement.
    const std::string err = root_cause(written.error());
    return tools::with_context(std::move(written).error(),
                               "write " + skill_file.string() + ": " + err);
  }
  // The sink defaults to an empty std::function, and calling one of those throws.
  if (report_ok) {
    report_ok("skill installed at " + skill_file.string() + " (" + std::to_string(skill->size()) +
              " bytes from wiki)");
  }

  // From here on nothing can turn the result into an error; the skill's own fields are added to
  // the report that the completion steps return.
  InstallReport report = install_completions(home, placement, report_ok);
  report.skill_file = skill_file;
  report.skill_bytes = skill->size();
  return report;
}

}  // namespace vellix::cli
