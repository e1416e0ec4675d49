// vellix-model-probe FILE.step: one line of JSON describing the model's
// seating plane, body and pin-1 mark (see model_probe.hpp). A program of its
// own so that only this process loads OCCT; vellix runs it under a time
// limit, and it caps its own address space against hostile files.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "probe/model_probe.hpp"

namespace {

// Enough for KiCad's largest models read with colours (about 0.3 GB).
constexpr rlim_t kAddressSpace = rlim_t{4} << 30;

void cap_memory() {
  rlimit limit{kAddressSpace, kAddressSpace};
  setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: vellix-model-probe FILE.step\n"
               "Prints the model's box, seating-plane contacts, body and pin-1 mark as JSON.\n",
               argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  cap_memory();
  vellix::probe::init_occt();
  vellix::probe::Probe probe;
  std::string error;
  try {
    if (!vellix::probe::probe_step(argv[1], probe, error)) {
      std::fprintf(stderr, "vellix-model-probe: %s\n", error.c_str());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fputs("vellix-model-probe: out of memory\n", stderr);
    return 1;
  }
  std::puts(vellix::probe::to_json(probe).c_str());
  return 0;
}
