#pragma once
// The stand-in converter's version: printed by `tarnmesh --version`, named as
// the generator of every features file, and part of every features cache key,
// so a new version never serves what an older one measured.

#include <Standard_Version.hxx>  // a header alone: the version needs no OCCT library

#include <string>

namespace tarnmesh {

inline constexpr const char* kVersion = "1.4.0";

// The OCCT version, as a text such as "7.6.3".
inline std::string occt_version() { return OCC_VERSION_COMPLETE; }

// What measured a features file: this converter and the OCCT it reads with.
inline std::string features_cache_version() {
  return std::string("tarnmesh ") + kVersion + " OCCT " + OCC_VERSION_COMPLETE;
}

}  // namespace tarnmesh
