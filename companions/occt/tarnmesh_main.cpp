// tarnmesh: the local STEP converter of the tool family, offline stand-in.
//   tarnmesh --version
//   tarnmesh features MODEL.step --out FEATURES.json [--no-cache]
//   tarnmesh sample OUT.step --package soic8

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "features.hpp"
#include "features_cache.hpp"
#include "occt_model.hpp"
#include "sample_parts.hpp"
#include "version.hpp"

namespace {

using tarnmesh::kVersion;

std::string version_line() {
  return std::string("tarnmesh ") + kVersion + " (offline stand-in, OCCT " +
         tarnmesh::occt_version() + ")";
}

// The change time is compared as well as the modification time, because a program can set the
// latter back after a rewrite, while the former still moves. Device and inode catch a path that
// now leads to another file.
bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int run_features(const std::string& step, const std::string& out_path, bool no_cache) {
  // Stays empty when caching is switched off, no directory is found or opening fails. The key then
  // stays empty too, and the run goes on as a plain read and write.
  std::optional<tarnmesh::FeaturesCache> cache;
  if (!no_cache && !tarnmesh::cache_disabled_by_env()) {
    if (const auto dir = tarnmesh::default_cache_dir()) {
      cache = tarnmesh::FeaturesCache::open(*dir, tarnmesh::cache_bounds_from_env());
    }
  }
  std::optional<std::string> key;
  struct stat hashed {};
  if (cache) key = tarnmesh::cache_key_of_file(step, hashed);
  // A key exists only if the cache is open, so testing the key is enough before using either. A
  // hit returns here, before OCCT is set up.
  if (key) {
    if (const auto text = cache->find(*key)) return tarnmesh::write_features_file(out_path, *text);
  }

  tarnmesh::init_occt();
  tarnmesh::Features f;
  std::string error;
  if (!tarnmesh::read_features(step, f, error)) {
    std::cerr << "tarnmesh: " << step << ": " << error << "\n";
    return 1;
  }
  // Built once, so that the output file and the cache entry get the same bytes.
  const std::string text = tarnmesh::features_text(f);
  const int status = tarnmesh::write_features_file(out_path, text);
  // Kept only when the file read is the one hashed: one changed or replaced
  // in between would be stored under another content's key.
  struct stat now {};
  // The write status plays no part here: the text depends on the model alone, so it can be kept
  // even if the output could not be written.
  if (key && ::stat(step.c_str(), &now) == 0 && same_file_state(hashed, now)) {
    cache->store(*key, text);
  }
  return status;
}

int run_sample(const std::string& out_path, const std::string& package) {
  std::string error;
  if (!tarnmesh::write_sample_package(package, out_path, error)) {
    std::cerr << "tarnmesh: " << error << "\n";
    // A failed write may leave part of a model behind, so the output path is removed before the
    // error status is returned.
    std::remove(out_path.c_str());
    return 1;
  }
  return 0;
}

constexpr const char* kCacheHelp =
    "Features are cached by the content of the STEP file (SHA-256) and this\n"
    "program's version, in $XDG_CACHE_HOME/tarnmesh/features (else\n"
    "~/.cache/tarnmesh/features), which the render service stand-in fills too.\n"
    "A cached file is byte for byte what a fresh read writes. The directory must\n"
    "belong to you and be closed to others, or nothing is cached.\n"
    "  --no-cache or TARNMESH_NO_CACHE=1     read the model, cache nothing\n"
    "  TARNMESH_CACHE_MAX_ENTRIES (4096), TARNMESH_CACHE_MAX_BYTES (33554432)\n"
    "                                        bounds; the least recently used go first";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tarnmesh — STEP model converter (offline stand-in built with OCCT)", "tarnmesh"};
  // Zero subcommands must parse, or --version alone would be refused. The missing command is
  // caught by hand further down.
  app.require_subcommand(0, 1);
  bool show_version = false;
  app.add_flag("-V,--version", show_version, "Print the version and exit");

  std::string step, out_path;
  bool no_cache = false;
  CLI::App* features = app.add_subcommand(
      "features", "Measure a STEP model and write its features file (JSON, millimetres)");
  features->add_option("STEP", step, "STEP model to read")->required();
  features->add_option("--out", out_path, "Features file to write")->required();
  features->add_flag("--no-cache", no_cache, "Read the model even when its features are cached");
  features->footer(kCacheHelp);

  std::string sample_out, package;
  std::string packages;
  for (const std::string& name : tarnmesh::sample_package_names()) {
    packages += (packages.empty() ? "" : ", ") + name;
  }
  CLI::App* sample =
      app.add_subcommand("sample", "Generate a simple package model as STEP (" + packages + ")");
  sample->add_option("OUT", sample_out, "STEP file to write")->required();
  sample->add_option("--package", package, "Package: " + packages)
      ->required()
      ->check(CLI::IsMember(tarnmesh::sample_package_names()));

  if (argc == 1) {
    std::cerr << app.help();
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help or the error and gives 0 for a plain --help. Other codes become 2,
    // which keeps usage errors apart from the 1 of a failed conversion.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // Tested before the missing-command check, since --version needs no command.
  if (show_version) {
    std::cout << version_line() << "\n";
    return 0;
  }
  if (app.get_subcommands().empty()) {
    std::cerr << "tarnmesh: a command is required (features, sample)\n" << app.help();
    return 2;
  }
  // A cache hit reads no model, so OCCT is set up only once one is read.
  if (features->parsed()) return run_features(step, out_path, no_cache);
  // At most one subcommand parses, and both none and features have returned by now, so this is
  // sample, which builds its model with OCCT.
  tarnmesh::init_occt();
  return run_sample(sample_out, package);
}
