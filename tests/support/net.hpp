#pragma once
#include <string>

namespace vellix::testing {

// A loopback port on which nothing listens: one that was just bound and released.
int unused_port();

}  // namespace vellix::testing
