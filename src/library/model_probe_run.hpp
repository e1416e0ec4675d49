#pragma once
// Reading a chip's STEP for the check: runs vellix-model-probe (the one
// program of ours that loads OCCT) under a time limit, and keeps what it
// answered in a per-user cache keyed by the model's SHA-256, so a library
// checked again reads no model twice.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "check/check.hpp"
#include "tools/error.hpp"

namespace vellix::library {

// $VELLIX_MODEL_PROBE, else vellix-model-probe beside the running program,
// else ../libexec/vellix/vellix-model-probe from it; nothing when none exists.
std::optional<std::filesystem::path> model_probe_program();

// The probe's answer for `step`, from the cache or a fresh run. Failure:
// why the model's geometry could not be read.
tools::Result<check::ModelProbe> probe_model(const std::filesystem::path& step);

// The answer already cached for a model whose SHA-256 is `sha256` (lower-case
// hex); nothing when there is none. Reads only: no program is started.
std::optional<check::ModelProbe> cached_probe(std::string_view sha256);

// What cached_probe(sha256) would find, in a few words that change whenever
// its answer could: the cache entry's identity and times, or "none". The
// cache directory is opened once, so a view over the whole library pays one
// system call per chip for it.
class ProbeStamps {
 public:
  ProbeStamps();
  ~ProbeStamps();
  ProbeStamps(const ProbeStamps&) = delete;
  ProbeStamps& operator=(const ProbeStamps&) = delete;
  std::string stamp(std::string_view sha256) const;

 private:
  int fd_ = -1;
};

}  // namespace vellix::library
