#pragma once
// Pack health: what in a piece's files will cause trouble in the game or in
// FiveM, found from what the scan recorded (sizes, texture lists, the
// drawable's content hash). All functions are pure and thread-safe.
#include <cstdint>

namespace vesk {

// FiveM warns about streamed files above this size ("oversized") and may
// fail to stream them in.
inline constexpr int64_t kStreamFileLimit = int64_t(16) << 20;

}  // namespace vesk
