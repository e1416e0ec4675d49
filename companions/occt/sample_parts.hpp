#pragma once
// Simple but plausible IC package models (body, leads or pads, pin-1 mark,
// per-part colours) written as STEP, for sample libraries and tests.

#include <string>
#include <vector>

namespace tarnmesh {

// Package names accepted by write_sample_package, in the order shown in help.
const std::vector<std::string>& sample_package_names();

// Writes the package's model to `path`; false with `error` set on an unknown
// package or a failed write.
bool write_sample_package(const std::string& package, const std::string& path, std::string& error);

}  // namespace tarnmesh
