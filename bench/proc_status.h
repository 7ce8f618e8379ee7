#pragma once
// The benchmark process's own memory figures (the benchmarks run on Linux).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace vesk::bench {

// A field of /proc/self/status such as "VmRSS:" or "VmHWM:", in KiB; -1 when
// it is missing.
inline int64_t statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  return -1;
}

}  // namespace vesk::bench
