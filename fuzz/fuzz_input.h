#pragma once
// Shared input handling of the fuzz targets.
//
// An input that starts with "RSC7" is a whole container file: it goes through
// parseResourceBytes with both inflate engines, which must agree byte for byte.
// Any other input is taken as uncompressed segments, so the fuzzer can reach the
// structure parsers without first having to produce a valid DEFLATE stream:
//   u32 system segment length, system segment bytes, graphics segment bytes.
// Sizes: containers whose header declares more than 4 MiB for both segments are
// skipped. Under AddressSanitizer every large allocation costs shadow-memory work,
// and headers claiming hundreds of MiB would slow the search to a few runs per
// second without reaching new code; the 512 MiB caps have their own unit tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <span>

#include "formats/rage.h"

namespace vesk::fuzz {

inline constexpr int64_t kMaxFuzzSegments = 4 << 20;

// Loads the input as described above; nullopt when the container is refused.
inline std::optional<Resource> loadInput(const uint8_t* data, size_t size, bool sysOnly) {
  const std::span<const uint8_t> in(data, size);
  if (size >= 4 && std::memcmp(data, "RSC7", 4) == 0) {
    if (size >= kRsc7HeaderSize) {
      uint32_t flags[2];
      std::memcpy(flags, data + kRsc7SysFlagsAt, 8);
      if (sizeFromFlags(flags[0]) + sizeFromFlags(flags[1]) > kMaxFuzzSegments) return std::nullopt;
    }
    Resource a, b;
    const auto ea = parseResourceBytesWith(InflateEngine::zlib, in, sysOnly, a);
    const auto eb = parseResourceBytesWith(InflateEngine::libdeflate, in, sysOnly, b);
    // Whatever zlib loads, libdeflate must load identically, and every failure of
    // the libdeflate path must carry zlib's message. One difference is allowed:
    // libdeflate decodes a few code values that zlib rejects as corrupt (such as
    // length symbols 286/287), so a stream zlib calls corrupt may load there.
    const bool lenient = !ea.empty() && eb.empty() &&
                         (ea.find("invalid") != std::string::npos || ea.find("too many") != std::string::npos);
    if (!lenient && (ea != eb || a.Sys != b.Sys || a.Gfx != b.Gfx || a.Version != b.Version)) std::abort();
    if (!ea.empty()) return std::nullopt;
    return b;
  }
  if (size < 4) return std::nullopt;
  uint32_t sysLen;
  std::memcpy(&sysLen, data, 4);
  const size_t rest = size - 4;
  const size_t n = sysLen > rest ? rest : sysLen;
  Resource r;
  r.Sys.assign(data + 4, data + 4 + n);
  if (!sysOnly) r.Gfx.assign(data + 4 + n, data + size);
  return r;
}

}  // namespace vesk::fuzz
