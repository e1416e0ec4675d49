// The raw one-shot HTTP server lives with the service tests; this executable
// compiles the same implementation rather than keeping a copy.
#include "service/scripted_server.cpp"  // NOLINT(bugprone-suspicious-include)
