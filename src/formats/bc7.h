#pragma once
// BC7 block decoding: one 16-byte block to 16 RGBA pixels, all eight modes with
// their partitions, anchors, p-bits, rotation and index selection, bit for bit
// as Direct3D 11 defines the format.
#include <cstdint>

namespace vesk {

// Byte size of one BC7 block (4×4 pixels).
inline constexpr int kBC7BlockSize = 16;

// Decodes one BC7 block into 16 non-premultiplied RGBA pixels, pixel k (row-major,
// x = k % 4, y = k / 4) at out[4k .. 4k + 3]. Every bit pattern decodes; a block
// whose first byte is 0 (no mode) gives transparent black. Pure, no allocation,
// safe to call from any thread.
void bc7Block(const uint8_t block[16], uint8_t out[64]);

}  // namespace vesk
