#include "library/chip_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "render_fp/footprint_export.hpp"
#include "tools/build_config.hpp"
#include "tools/digest.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The files a kind reads: its required source first, then what else it
// takes when present (the hand-made footprint drawing).
std::vector<fs::path> source_files(const ChipDir& chip, std::string_view kind) {
  std::vector<fs::path> files;
  if (kind == "sym") {
    if (chip.symbol_source) files.push_back(*chip.symbol_source);
  } else if (kind == "fp") {
    if (chip.footprint_source) {
      files.push_back(*chip.footprint_source);
      fs::path authoritative = render_fp::authoritative_svg_path(chip);
      struct stat st {};
      if (::stat(authoritative.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        files.push_back(std::move(authoritative));
      }
    }
  } else if (kind == "3d") {
    if (chip.step_source) files.push_back(*chip.step_source);
  }
  return files;
}

std::vector<fs::path> output_files(const ChipDir& chip, std::string_view kind) {
  if (kind == "sym") return {symbol_svg_path(chip)};
  if (kind == "fp") return {footprint_svg_path(chip)};
  std::vector<fs::path> files;
  for (Orientation o : all_orientations) files.push_back(iso_png_path(chip, o, PngSize::md));
  return files;
}

bool has_source(const ChipDir& chip, std::string_view kind) {
  if (kind == "sym") return chip.symbol_source.has_value();
  if (kind == "fp") return chip.footprint_source.has_value();
  return chip.step_source.has_value();
}

std::vector<freshness::SourcePrint> fingerprint_sources(const ChipDir& chip,
                                                        std::string_view kind,
                                                        const freshness::KindRecord* prior) {
  std::vector<freshness::SourcePrint> prints;
  for (const fs::path& file : source_files(chip, kind)) {
    freshness::SourcePrint print;
    print.name = file.filename().string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      prints.push_back(std::move(print));  // vanished: an empty digest never matches
      continue;
    }
    print.size = static_cast<std::uint64_t>(st.st_size);
    print.mtime_ns = mtime_ns_of(st);
    if (auto known = freshness::reusable_hash(prior, print.name, print.size, print.mtime_ns)) {
      print.sha256 = std::move(*known);
    } else if (auto hashed = tools::sha256_file(file)) {
      print.sha256 = std::move(*hashed);
    }
    prints.push_back(std::move(print));
  }
  return prints;
}

const freshness::KindRecord* record_of(const std::optional<freshness::ChipState>& state,
                                       std::string_view kind) {
  if (!state) return nullptr;
  auto it = state->kinds.find(kind);
  return it == state->kinds.end() ? nullptr : &it->second;
}

std::string now_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return freshness::utc_time_text(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

fs::path state_path(const ChipDir& chip) { return chip.dir / freshness::state_file_name; }

std::optional<freshness::ChipState> read_state(const ChipDir& chip) {
  const fs::path path = state_path(chip);
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > state_size_limit) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return freshness::parse_state(text);
}

tools::Status write_state(const ChipDir& chip, const freshness::ChipState& state) {
  static std::atomic<unsigned> counter{0};
  const fs::path path = state_path(chip);
  const std::string context = "writing " + path.string();
  const fs::path temp = chip.dir / (std::string(freshness::state_file_name) + ".tmp-" +
                                    std::to_string(::getpid()) + "-" +
                                    std::to_string(counter.fetch_add(1)));
  const std::string text = freshness::state_document(state);
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return tools::with_context(tools::ErrorChain::from_errno(errno), context);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : EIO;
        ::unlink(temp.c_str());
        return tools::with_context(tools::ErrorChain::from_errno(err), context);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return tools::with_context(tools::ErrorChain::from_errno(err), context);
  }
  return {};
}

freshness::KindSeen observe_kind(const ChipDir& chip, std::string_view kind,
                                 const freshness::KindRecord* prior) {
  freshness::KindSeen seen;
  seen.has_source = has_source(chip, kind);
  if (!seen.has_source) return seen;
  seen.sources = fingerprint_sources(chip, kind, prior);
  for (const fs::path& file : output_files(chip, kind)) {
    struct stat st {};
    std::optional<std::uint64_t> size;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      size = static_cast<std::uint64_t>(st.st_size);
    }
    seen.outputs.emplace_back(file.filename().string(), size);
  }
  if (chip.pending) {
    struct stat st {};
    const fs::path marker = chip.dir / pending_marker;
    if (::stat(marker.c_str(), &st) == 0) seen.marker_mtime_s = st.st_mtim.tv_sec;
  }
  return seen;
}

ChipAssessment assess_chip(const ChipDir& chip) {
  ChipAssessment a;
  a.mpn = chip.mpn;
  a.pending = chip.pending;
  const std::optional<freshness::ChipState> state = read_state(chip);
  a.state_known = state.has_value();
  if (state) a.refreshed = *state;
  for (std::size_t i = 0; i < kind_names.size(); ++i) {
    const std::string_view kind = kind_names[i];
    const freshness::KindRecord* record = record_of(state, kind);
    const freshness::KindSeen seen = observe_kind(chip, kind, record);
    a.kinds[i] = {kind, freshness::decide(record, seen)};
    if (a.kinds[i].verdict.freshness != freshness::Freshness::fresh) continue;
    // Fresh although a size or time moved: the bytes are the same, so the
    // record may take the new size and time.
    auto& sources = a.refreshed.kinds[std::string(kind)].sources;
    for (const auto& s : seen.sources) {
      for (auto& old : sources) {
        if (old.name == s.name && (old.size != s.size || old.mtime_ns != s.mtime_ns)) {
          old.size = s.size;
          old.mtime_ns = s.mtime_ns;
          a.prints_moved = true;
        }
      }
    }
  }
  return a;
}

StateRecorder::StateRecorder(const ChipDir& chip) : chip_(chip) {
  if (auto state = read_state(chip)) state_ = std::move(*state);
}

void StateRecorder::before(std::string_view kind) {
  auto it = state_.kinds.find(kind);
  const freshness::KindRecord* prior = it == state_.kinds.end() ? nullptr : &it->second;
  pending_.emplace_back(std::string(kind), fingerprint_sources(chip_, kind, prior));
}

void StateRecorder::after(std::string_view kind, const std::optional<std::string>& error) {
  freshness::KindRecord record;
  record.failed = error.has_value();
  if (error) record.error = *error;
  record.revision = freshness::render_revision;
  record.vellix_version = tools::build::version;
  record.time = now_text();
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->first == kind) {
      record.sources = std::move(it->second);
      pending_.erase(it);
      break;
    }
  }
  for (const fs::path& file : output_files(chip_, kind)) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      record.outputs.push_back({file.filename().string(), static_cast<std::uint64_t>(st.st_size)});
    }
  }
  state_.kinds[std::string(kind)] = std::move(record);
}

void StateRecorder::no_source(std::string_view kind) {
  auto it = state_.kinds.find(kind);
  if (it != state_.kinds.end()) state_.kinds.erase(it);
}

tools::Status StateRecorder::save() const { return write_state(chip_, state_); }

}  // namespace vellix::library
