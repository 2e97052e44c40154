// The resident memory of the benchmark's own process, for the benchmarks whose goal is flat memory.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace tarvok::bench {

// VmRSS of /proc/self/status in KB; 0 when it cannot be read.
inline long ResidentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace tarvok::bench
