// tarnmesh: the local STEP converter of the tool family, offline stand-in.
//
// This is its front. Loading OCCT's libraries alone costs about 50 ms, more
// than everything else a cached answer needs, so a features file already in
// the cache is served from here without them. Every other call, and every
// miss, runs the full converter `tarnmesh-occt` (in ../libexec beside this
// program) with the same arguments.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "features_cache.hpp"

namespace {

// The exit status when `argv` is exactly `features STEP --out FILE`, the
// cache is on and holds the model; nothing otherwise.
std::optional<int> serve_from_cache(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "features") != 0 || std::strcmp(argv[3], "--out") != 0 ||
      argv[2][0] == '-' || argv[4][0] == '-') {
    return std::nullopt;
  }
  if (tarnmesh::cache_disabled_by_env()) return std::nullopt;
  const auto dir = tarnmesh::default_cache_dir();
  if (!dir) return std::nullopt;
  auto cache = tarnmesh::FeaturesCache::open(*dir, tarnmesh::cache_bounds_from_env());
  if (!cache) return std::nullopt;
  struct stat hashed {};
  const auto key = tarnmesh::cache_key_of_file(argv[2], hashed);
  if (!key) return std::nullopt;
  const auto text = cache->find(*key);
  if (!text) return std::nullopt;
  return tarnmesh::write_features_file(argv[4], *text);
}

[[noreturn]] void run_full(char** argv) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string full = "tarnmesh-occt";
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    full = path.substr(0, path.rfind('/') + 1) + "../libexec/tarnmesh-occt";
  }
  ::execv(full.c_str(), argv);
  std::fprintf(stderr, "tarnmesh: cannot run %s: %s\n", full.c_str(), std::strerror(errno));
  std::_Exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto served = serve_from_cache(argc, argv)) return *served;
  run_full(argv);
}
