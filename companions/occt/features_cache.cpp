/*
 * Keeps features files on disk as JSON entries, each named by a hash key and carrying its own key
 * and a checksum of its text. A model file is hashed into a key; a lookup hands out an entry only
 * after its format, key, checksum and text all check out, while a store writes a temporary file,
 * renames it into place and then evicts. Entries are reached through one directory descriptor,
 * checked when the cache is opened, so renaming the directory later does not redirect them.
 * Modification times carry the order of use from one run to the next.
 */
#include "features_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "features.hpp"
#include "version.hpp"

namespace tarnmesh {

namespace {

constexpr const char* kFormat = "tarnmesh features cache 1";
constexpr std::size_t kMaxEntryBytes = 1024 * 1024;
constexpr const char* kTempPrefix = ".tmp-";
// A temporary entry this old belongs to a writer that died before renaming it.
constexpr std::time_t kStaleTempSeconds = 15 * 60;

// Closes its descriptor on every way out of a scope; a negative value stands for a failed open and
// is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the caller must close the descriptor or hand it on, since the destructor
  // no longer will.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Two lower-case digits per byte, high half first, so the 32 bytes of a SHA-256 give the 64
// characters is_hex_key asks for.
std::string to_hex(const unsigned char* data, unsigned int n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xf]);
  }
  return out;
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool is_hex_key(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_entry_name(const std::string& name) {
  // 64 key characters and 5 for the suffix make 69. Eviction deletes only names that pass here or
  // start with the temporary prefix, so other files in the directory stay.
  return name.size() == 69 && name.compare(64, 5, ".json") == 0 && is_hex_key(name.substr(0, 64));
}

std::string entry_name(const std::string& key) { return key + ".json"; }

// Fails rather than truncates once the content passes `limit`; `out` then holds a partial read and
// must not be used.
bool read_all(int fd, std::size_t limit, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write just moves `done` forward. A result of 0 counts as failure, or the loop could
    // spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::uint64_t> env_number(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  const char* end = value + std::char_traits<char>::length(value);
  std::uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(value, end, n);
  // The whole value must be digits that fit 64 bits: "4096k", " 5", "-1" and an overflowing number
  // all give nullopt, and the caller keeps its default.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

// The pid separates running processes, the counter the calls within one, and the salt a later
// process that gets the same pid. The prefix keeps the name from passing is_entry_name, so an
// unfinished entry is never looked up or counted.
std::string temp_name() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return to_hex(digest, n);
}

std::optional<std::string> sha256_hex_of_fd(int fd) {
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // Reads in 64 KiB pieces, so a large model is never held whole in memory. Hashing starts at the
  // descriptor's current position and leaves it at the end.
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
  return to_hex(digest, len);
}

CacheBounds cache_bounds_from_env() {
  CacheBounds b;
  if (const auto n = env_number("TARNMESH_CACHE_MAX_ENTRIES")) b.max_entries = *n;
  if (const auto n = env_number("TARNMESH_CACHE_MAX_BYTES")) b.max_bytes = *n;
  return b;
}

bool cache_disabled_by_env() {
  const char* value = std::getenv("TARNMESH_NO_CACHE");
  // Any other text disables the cache, "false" and "no" included.
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

std::optional<std::string> default_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // XDG says a relative value is to be ignored.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tarnmesh/features";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/tarnmesh/features";
  return std::nullopt;
}

// For "/a/b/c" the loop makes "/a" and "/a/b", and the call after it makes the last part. Starting
// the search at 1 skips the leading slash, which would give an empty name.
std::optional<FeaturesCache> FeaturesCache::open(const std::string& dir, CacheBounds bounds) {
  if (dir.empty()) return std::nullopt;
  // Creates what is missing, parents included, closed to others as
  // XDG asks; existing parents are left as they are.
  for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
    ::mkdir(dir.substr(0, at).c_str(), 0700);
  }
  ::mkdir(dir.c_str(), 0700);
  // The results of mkdir are not looked at, as an existing directory makes it fail too; this open
  // decides whether there is a directory to use.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Tested on the descriptor, not the path, so what is checked is the very directory used
  // afterwards. Mode 0755 passes, 0775 is refused for its group write bit.
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  return FeaturesCache(fd.release(), bounds);
}

FeaturesCache::FeaturesCache(FeaturesCache&& other) noexcept
    : dir_fd_(other.dir_fd_), bounds_(other.bounds_) {
  other.dir_fd_ = -1;
}

FeaturesCache& FeaturesCache::operator=(FeaturesCache&& other) noexcept {
  // The descriptor held before goes to `other`, whose destructor closes it; assigning an object to
  // itself changes nothing.
  std::swap(dir_fd_, other.dir_fd_);
  std::swap(bounds_, other.bounds_);
  return *this;
}

FeaturesCache::~FeaturesCache() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

// The newlines keep the parts apart, so version "1" before "23" cannot hash like "12" before "3".
// A new format or version leads to new keys: older entries are no longer found and leave through
// eviction.
std::string FeaturesCache::key(const std::string& content_sha256_hex, const std::string& version) {
  return sha256_hex(std::string(kFormat) + "\n" + version + "\n" + content_sha256_hex + "\n");
}

std::optional<std::string> FeaturesCache::find(const std::string& key) {
  // Besides catching bad keys, this keeps slashes and dots out of the file name built from the
  // key.
  if (!is_hex_key(key)) return std::nullopt;
  // Not through a link, and without waiting on a fifo planted under the name.
  Fd fd(::openat(dir_fd_, entry_name(key).c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // The non-blocking open can succeed on a fifo or a device, so the type is tested before reading.
  // The size test spares reading an oversized file, and read_all applies the limit again in case
  // the file grows meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxEntryBytes) {
    return std::nullopt;
  }
  std::string raw;
  if (!read_all(fd.get(), kMaxEntryBytes, raw)) return std::nullopt;
  const auto doc = nlohmann::json::parse(raw, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto format = doc.find("format");
  const auto entry_key = doc.find("key");
  const auto sum = doc.find("sha256");
  const auto text = doc.find("text");
  if (format == doc.end() || entry_key == doc.end() || sum == doc.end() || text == doc.end() ||
      !format->is_string() || !entry_key->is_string() || !sum->is_string() || !text->is_string()) {
    return std::nullopt;
  }
  // The key inside must match the name, so an entry copied or renamed to another key is a miss.
  if (*format != kFormat || *entry_key != key) return std::nullopt;
  std::string features = text->get<std::string>();
  if (*sum != sha256_hex(features) || !is_features_text(features)) return std::nullopt;
  ::futimens(fd.get(), nullptr);  // the use that keeps it from eviction
  return features;
}

// Looks at the name and file type alone, so it can say true for a damaged entry that find then
// treats as a miss.
bool FeaturesCache::has(const std::string& key) const {
  if (!is_hex_key(key)) return false;
  struct stat st {};
  return ::fstatat(dir_fd_, entry_name(key).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool FeaturesCache::store(const std::string& key, const std::string& features_text) {
  // Only what a lookup would hand out again is worth the space.
  if (!is_hex_key(key) || !is_features_text(features_text)) return false;
  const nlohmann::json doc = {{"format", kFormat},
                              {"key", key},
                              {"sha256", sha256_hex(features_text)},
                              {"text", features_text}};
  const std::string raw = doc.dump() + "\n";
  // Measured after dumping, since escaping each quote and newline makes the entry longer than the
  // text. Anything larger would be refused by find.
  if (raw.size() > kMaxEntryBytes) return false;
  const std::string temp = temp_name();
  Fd fd(::openat(dir_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0600));
  if (fd.get() < 0) return false;
  const bool written = write_all(fd.get(), raw);
  // Closed by hand because close can report a write error that the destructor would drop; the
  // rename must not happen after one.
  const bool closed = ::close(fd.release()) == 0;
  // Renamed over whatever holds the name, a damaged entry or one another run
  // wrote at the same time: either way a whole entry stays.
  if (!written || !closed ||
      ::renameat(dir_fd_, temp.c_str(), dir_fd_, entry_name(key).c_str()) != 0) {
    ::unlinkat(dir_fd_, temp.c_str(), 0);
    return false;
  }
  // Runs after the rename, so the new entry is counted against the bounds as well.
  evict();
  return true;
}

void FeaturesCache::evict() {
  // A descriptor of its own: a dup would share the reading position.
  const int listing_fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> listing(::fdopendir(listing_fd));
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  struct Item {
    struct timespec used;
    std::uint64_t bytes;
    std::string name;
  };
  std::vector<Item> items;
  std::uint64_t total = 0;
  const std::time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(listing.get())) {
    const std::string name = e->d_name;
    const bool temp = name.rfind(kTempPrefix, 0) == 0;
    if (!temp && !is_entry_name(name)) continue;
    struct stat st {};
    // A file that vanished since it was listed, or is not a regular one, is neither counted nor
    // deleted.
    if (::fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (temp) {
      // A younger temporary file may still be in use by a running writer, so it stays and is left
      // out of the totals.
      if (now - st.st_mtim.tv_sec > kStaleTempSeconds) ::unlinkat(dir_fd_, name.c_str(), 0);
      continue;
    }
    items.push_back({st.st_mtim, static_cast<std::uint64_t>(st.st_size), name});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  if (items.size() <= bounds_.max_entries && total <= bounds_.max_bytes) return;
  // Oldest use first; the name breaks ties, so entries with equal times go in a fixed order.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tie(a.used.tv_sec, a.used.tv_nsec, a.name) <
           std::tie(b.used.tv_sec, b.used.tv_nsec, b.name);
  });
  std::size_t count = items.size();
  // Both bounds must hold before it stops. With entries of 10, 20 and 30 bytes, oldest first, and
  // bounds of 2 entries and 45 bytes, removing the first leaves 2 entries but 50 bytes, so the
  // second goes too.
  for (const Item& item : items) {
    if (count <= bounds_.max_entries && total <= bounds_.max_bytes) break;
    // Gone already when another run evicts at the same time; counted out either way.
    ::unlinkat(dir_fd_, item.name.c_str(), 0);
    --count;
    total -= item.bytes;
  }
}

// `hashed` is filled from the same descriptor that is then read, so state and hash describe one
// file even if the path is replaced in between. Opening without blocking keeps a fifo from waiting
// for a writer before the type test refuses it.
std::optional<std::string> cache_key_of_file(const std::string& path, struct stat& hashed) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &hashed) != 0 || !S_ISREG(hashed.st_mode)) {
    return std::nullopt;
  }
  const auto hash = sha256_hex_of_fd(fd.get());
  if (!hash) return std::nullopt;
  return FeaturesCache::key(*hash, features_cache_version());
}

int write_features_file(const std::string& out_path, const std::string& text) {
  const auto slash = out_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : out_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? out_path : out_path.substr(slash + 1);
  // Placed in the target's directory, so the rename stays within it: "out/a.json" and pid 42 give
  // "out/.a.json.tmp-42". A leftover of that name is removed first, because O_EXCL would refuse
  // it.
  const std::string temp = dir + "." + name + ".tmp-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  bool ok;
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // When writing fails, the release is not reached and the Fd closes the file at the end of this
    // block, before the unlink below.
    ok = fd.get() >= 0 && write_all(fd.get(), text) && ::close(fd.release()) == 0;
  }
  if (ok && ::rename(temp.c_str(), out_path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    std::fprintf(stderr, "tarnmesh: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tarnmesh
