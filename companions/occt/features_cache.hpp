#pragma once
// A per-user cache of features files, keyed by the content of the STEP file
// they were measured from, so a model already read once (by `tarnmesh
// features` or by the render service) is never parsed again for its features.
//
// Entries live in one directory (by default $XDG_CACHE_HOME/tarnmesh/features,
// else ~/.cache/tarnmesh/features) that must belong to the user and be closed
// to everyone else. Each entry is written aside and renamed into place, so
// concurrent runs see a whole entry or none; what is read back is checked
// before it is trusted. The directory is bounded in entries and bytes; the
// entries used longest ago go first, and a hit counts as a use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace tarnmesh {

// Hex SHA-256 of `bytes`.
std::string sha256_hex(const std::string& bytes);

// Hex SHA-256 of what the open descriptor `fd` reads to its end; nullopt on
// a read error.
std::optional<std::string> sha256_hex_of_fd(int fd);

struct CacheBounds {
  std::size_t max_entries = 4096;
  std::uint64_t max_bytes = 32u * 1024 * 1024;
};

// The bounds, changed by TARNMESH_CACHE_MAX_ENTRIES and TARNMESH_CACHE_MAX_BYTES
// where those hold whole numbers.
CacheBounds cache_bounds_from_env();

// True when TARNMESH_NO_CACHE is set to anything but "" or "0".
bool cache_disabled_by_env();

// The default cache directory; nullopt when neither XDG_CACHE_HOME (absolute)
// nor HOME (absolute) is set.
std::optional<std::string> default_cache_dir();

// The cache key of a regular file's content, with the state it was hashed
// in; nullopt for anything else (a fifo would be drained by hashing it).
std::optional<std::string> cache_key_of_file(const std::string& path, struct stat& hashed);

// Writes a features file through a temporary name beside it and a rename, so
// a run that is killed midway leaves no half-written file that a caller would
// take as done. Returns the exit status: 0, or 1 after saying why.
int write_features_file(const std::string& out_path, const std::string& text);

class FeaturesCache {
 public:
  // Creates the directory (and missing parents) with mode 0700. nullopt when
  // it cannot be created or opened, is reached through a final symbolic link,
  // belongs to another user, or is writable by group or others.
  static std::optional<FeaturesCache> open(const std::string& dir, CacheBounds bounds);

  FeaturesCache(FeaturesCache&& other) noexcept;
  FeaturesCache& operator=(FeaturesCache&& other) noexcept;
  FeaturesCache(const FeaturesCache&) = delete;
  FeaturesCache& operator=(const FeaturesCache&) = delete;
  ~FeaturesCache();

  // The key of a model: its content hash together with the versions that
  // measured it. `version` names the converter and the library it uses.
  static std::string key(const std::string& content_sha256_hex, const std::string& version);

  // The features file cached under `key`, checked whole; a hit marks the
  // entry used now. A missing, unreadable or damaged entry is a miss.
  std::optional<std::string> find(const std::string& key);

  // True when an entry under `key` exists, without reading or touching it.
  bool has(const std::string& key) const;

  // Stores a features file; false when it could not or when the text is not
  // one (the cache is only ever a shortcut, so callers go on without it).
  // Evicts down to the bounds.
  bool store(const std::string& key, const std::string& features_text);

 private:
  FeaturesCache(int dir_fd, CacheBounds bounds) : dir_fd_(dir_fd), bounds_(bounds) {}
  void evict();

  int dir_fd_ = -1;
  CacheBounds bounds_;
};

}  // namespace tarnmesh
