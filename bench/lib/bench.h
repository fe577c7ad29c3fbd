// Shared by the benchmark programs: failing loudly, timing, and the test world's addresses.
#pragma once
#include "startup/endpoints.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

inline double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Every service address from the world's endpoints file; the launcher's defaults (defaultConfig) follow.
inline void useWorld(const char* endpointsFile) {
  auto ep = fy::loadEndpointsFile(endpointsFile);
  if (!ep) die(ep.error().text);
  fy::setEndpoints(*ep);
}

} // namespace bench
