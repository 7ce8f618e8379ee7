#pragma once
// Encoding an RGBA image into one mip level of a texture (A8R8G8B8, X8R8G8B8,
// A8B8G8R8, DXT1, DXT5) and making the next smaller level. The DXT encoder is a
// one-pass bounding-box fit per block: no search, no refinement, linear cost.
#include <cstdint>
#include <span>

#include "formats/image.h"

namespace vesk {

// The next mip level: max(1, w / 2) × max(1, h / 2) pixels, each the alpha-
// weighted average of its 2×2 source pixels (coordinates clamped to the last
// row and column), so fully transparent pixels lend no colour. An empty image
// gives an empty image.
Image downMip(const Image& img);

// True for the formats encodeLevel can write: 21, 22, 32, DXT1 and DXT5.
bool canEncodeFormat(uint32_t format);

// Writes img as one level of format `format` into out, which must hold at least
// the level's levelSize bytes (only that many are written). Returns false and
// writes nothing for a format canEncodeFormat refuses, an empty image or a too
// short out. Allocates nothing; safe to run from several threads.
bool encodeLevel(const Image& img, uint32_t format, std::span<uint8_t> out);

// Encodes 16 pixels (R in the lowest byte, A in the highest; pixel k row-major)
// into one 8-byte DXT colour block. dxt1: three colours plus transparent black,
// pixels with A < 128 become transparent; otherwise four opaque colours with
// c0 > c1 as DXT3/DXT5 decoders expect.
void encodeColorBlock(const uint32_t pixels[16], uint8_t out[8], bool dxt1);

// Encodes the alphas of 16 pixels into one 8-byte eight-value alpha block
// (the first half of a DXT5 block).
void encodeAlphaBlock(const uint32_t pixels[16], uint8_t out[8]);

}  // namespace vesk
