// libFuzzer target: the body of the render service's 202 answer, which comes
// straight off the network.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/job_answer.hpp"
#include "tools/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto id = vellix::tools::job_id_from_body(body);
  if (id) {
    // An accepted id is text from a valid UTF-8 document.
    if (!vellix::tools::is_valid_utf8(body) || !vellix::tools::is_valid_utf8(*id)) std::abort();
  } else if (id.error().message().empty()) {
    std::abort();  // every failure names itself
  }
  return 0;
}
