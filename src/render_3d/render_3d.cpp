#include "render_3d/render_3d.hpp"

// Placeholder until the 3D client lands.
namespace vellix::render_3d {

tools::Status render_3d(const library::ChipDir&) {
  return tools::ErrorChain("3d rendering is not built yet");
}

}  // namespace vellix::render_3d
