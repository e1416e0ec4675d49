#pragma once
// The stand-in converter's version: printed by `tarnmesh --version`, named as
// the generator of every features file, and part of every features cache key,
// so a new version never serves what an older one measured.

namespace tarnmesh {

inline constexpr const char* kVersion = "1.4.0";

}  // namespace tarnmesh
