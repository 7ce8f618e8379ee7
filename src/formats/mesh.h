#pragma once
// The mesh transfer format: one drawable's geometry packed so the browser can
// map it into typed arrays without parsing. All values are 32-bit little-endian
// (unsigned integers or IEEE floats), every field 4-byte aligned:
//
//   header:  "VKM1", G (geometry count), min x y z, max x y z      (32 bytes)
//   G blocks, back to back in drawable order:
//            V (vertices), I (indices), shader index                (12 bytes)
//            positions 3V floats, normals 3V floats, uvs 2V floats  (32V bytes)
//            indices I unsigned                                      (4I bytes)
//
// Positions and normals keep the game's axes (z up); the viewer converts them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/ydd.h"

namespace vesk {

inline constexpr char kMeshMagic[4] = {'V', 'K', 'M', '1'};
inline constexpr size_t kMeshHeaderSize = 32;
inline constexpr size_t kMeshCountAt = 4;
inline constexpr size_t kMeshMinAt = 8;
inline constexpr size_t kMeshMaxAt = 20;
inline constexpr size_t kMeshBlockHeaderSize = 12;
inline constexpr size_t kMeshBytesPerVertex = 32;  // 12 position + 12 normal + 8 uv
inline constexpr size_t kMeshBytesPerIndex = 4;

// Starting bounds: the largest finite float, so a mesh without vertices sends
// min = +3.4028235e38 and max = -3.4028235e38.
inline constexpr float kMeshBoundStart = 3.40282347e38f;

// Byte length of one geometry block with v vertices and i indices.
constexpr size_t meshBlockSize(size_t v, size_t i) {
  return kMeshBlockHeaderSize + kMeshBytesPerVertex * v + kMeshBytesPerIndex * i;
}

// Encodes one drawable. V is Pos.size() / 3 per geometry; normals and uvs are
// written as exactly 3V and 2V values (missing values as 0, surplus ones
// dropped) so every block has the length its header announces. Bounds are
// computed from the positions with NaN-propagating minimum and maximum.
// Pure; thread-safe.
std::string encodeMesh(const Drawable& d);

}  // namespace vesk
