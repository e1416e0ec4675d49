#include "library/model_probe_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "tools/atomic_file.hpp"
#include "tools/digest.hpp"
#include "tools/files.hpp"
#include "tools/limits.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace vellix::library {

namespace {

constexpr const char* kProbeName = "vellix-model-probe";
// Bumped when the probe's answer changes meaning, so old entries are not read.
constexpr const char* kProbeFormat = "1";
// A probe answer lists at most a few thousand contacts.
constexpr std::uint64_t kMaxAnswerBytes = 4 * 1024 * 1024;

bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Only a directory of our own, closed to others and not a link, is trusted.
bool trusted_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The cache directory, made when `make` (a lookup never makes it: a view
// over the whole library asks once per chip); nothing when it cannot be
// trusted.
std::optional<fs::path> cache_dir(bool make) {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = fs::path(home) / ".cache";
  } else {
    return std::nullopt;
  }
  const fs::path dir = base / "vellix" / "model-probe";
  if (make) {
    std::error_code ec;
    fs::create_directories(base / "vellix", ec);
    ::mkdir(dir.c_str(), 0700);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !trusted_dir(st)) return std::nullopt;
  return dir;
}

std::string entry_name(std::string_view sha256) {
  return std::string(sha256) + "-" + kProbeFormat + ".json";
}

fs::path cache_entry(const fs::path& dir, std::string_view sha256) { return dir / entry_name(sha256); }

// A digest is hex; anything else would make a path of its own.
bool is_digest(std::string_view sha256) {
  return sha256.size() == 64 && sha256.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string stamp_of(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

}  // namespace

std::optional<check::ModelProbe> cached_probe(std::string_view sha256) {
  if (!is_digest(sha256)) return std::nullopt;
  const auto dir = cache_dir(false);
  if (!dir) return std::nullopt;
  // Not a regular file: read_bytes refuses it.
  auto bytes = tools::read_bytes(cache_entry(*dir, sha256), kMaxAnswerBytes);
  if (!bytes) return std::nullopt;
  return check::parse_probe(*bytes);
}

ProbeStamps::ProbeStamps() {
  const auto dir = cache_dir(false);
  if (!dir) return;
  fd_ = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // Checked again on what was opened: the path may have changed in between.
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !trusted_dir(st))) {
    ::close(fd_);
    fd_ = -1;
  }
}

ProbeStamps::~ProbeStamps() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ProbeStamps::stamp(std::string_view sha256) const {
  struct stat st {};
  if (fd_ < 0 || !is_digest(sha256) || ::fstatat(fd_, entry_name(sha256).c_str(), &st, 0) != 0) {
    return "none";
  }
  return stamp_of(st);
}

std::optional<fs::path> model_probe_program() {
  if (const char* own = std::getenv("VELLIX_MODEL_PROBE"); own && *own) {
    return executable(own) ? std::optional<fs::path>(own) : std::nullopt;
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  for (const fs::path& candidate :
       {self.parent_path() / kProbeName, self.parent_path().parent_path() / "libexec" / "vellix" / kProbeName}) {
    if (executable(candidate)) return candidate;
  }
  return std::nullopt;
}

tools::Result<check::ModelProbe> probe_model(const fs::path& step) {
  auto hash = tools::sha256_file(step, tools::max_step_bytes);
  if (!hash) return std::move(hash).error();
  if (auto cached = cached_probe(*hash)) return *cached;
  const auto dir = cache_dir(true);
  const fs::path entry = dir ? cache_entry(*dir, *hash) : fs::path();
  const auto program = model_probe_program();
  if (!program) return tools::ErrorChain(std::string(kProbeName) + " not found");
  tools::ToolRun run{program->string(), {step.string()}, tools::probe_time_limit()};
  auto ran = tools::run_captured(run);
  if (!ran) return tools::ErrorChain(std::string(kProbeName) + " did not start: " + ran.error().message());
  if (ran->status.timed_out_after) return tools::ErrorChain(tools::timed_out_message(run, ran->status));
  if (!ran->status.success()) {
    std::string why = ran->stderr_bytes.substr(0, ran->stderr_bytes.find('\n'));
    const std::string prefix = std::string(kProbeName) + ": ";
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    return tools::ErrorChain(why.empty() ? std::string(kProbeName) + " failed" : why);
  }
  auto probe = check::parse_probe(ran->stdout_bytes);
  if (!probe) return tools::ErrorChain(std::string(kProbeName) + " gave an answer that is not understood");
  // A cache that cannot be written only costs time on the next run.
  if (dir) (void)tools::write_file_atomic(entry, ran->stdout_bytes);
  return *probe;
}

}  // namespace vellix::library
