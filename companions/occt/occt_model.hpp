#pragma once
// Reading STEP models with OCCT: the exact features of a file and a coloured
// triangle mesh for rendering, each alone or both from one parse. Every call
// takes one process-wide lock, since OCCT's STEP reader is not safe to run in
// two threads at once.

#include <string>

#include "features.hpp"
#include "mesh.hpp"

namespace tarnmesh {

// Quiets OCCT's console output and installs its signal-to-exception handling;
// call once at program start, before any other thread exists.
void init_occt();

// Returns false with `error` set when the file cannot be read or holds no
// geometry.
bool read_features(const std::string& path, Features& out, std::string& error);

// What one read of STEP text held in memory yields. A file that does not
// parse fails both parts with the same error.
struct Model {
  bool mesh_ok = false;
  Mesh mesh;
  std::string mesh_error;
  bool features_ok = false;
  Features features;
  std::string features_error;
};

// Reads STEP text once and tessellates it; measures it too when
// `with_features`, from the same parse and before meshing touches the shapes,
// so the features equal those read_features gives for the file.
Model read_model(const std::string& step_bytes, bool with_features);

}  // namespace tarnmesh
