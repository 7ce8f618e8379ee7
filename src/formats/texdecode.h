#pragma once
// Decoding one mip level of a texture into an 8-bit RGBA image: the plain pixel
// layouts and the 4×4 block formats DXT1, DXT3, DXT5, ATI1 (BC4), ATI2 (BC5) and
// BC7. Block decoders take fixed bytes and write 16 pixels; all size arithmetic
// happens once in decodeInto.
#include <cstddef>
#include <cstdint>

#include "formats/image.h"

namespace vesk {

// Fills img (reset to w × h if sized otherwise) from one level's bytes in format
// `format`; codes without a known layout leave img untouched. Never reads past
// len: bytes missing from a short level decode as zero bytes. Thread-safe.
void decodeInto(Image& img, const uint8_t* bytes, size_t len, uint32_t format, int w, int h);

// Decodes one DXT colour block (two RGB 5:6:5 endpoints, 2-bit indices) into 16
// RGBA pixels, pixel k at out[4k]. With allowThreeColour and c0 <= c1 the block
// uses three colours plus transparent black (DXT1); otherwise four opaque colours.
// Palette divisions truncate.
void decodeDXTColor(const uint8_t block[8], uint8_t out[64], bool allowThreeColour);

// Decodes one single-channel block (two 8-bit endpoints, 3-bit indices), as used
// by DXT5 alpha, ATI1 and ATI2, into 16 values, pixel k at out[k].
void decodeBC4Block(const uint8_t block[8], uint8_t out[16]);

// Widens 5- and 6-bit colour fields to 8 bits by repeating their top bits.
inline constexpr uint8_t expand5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
inline constexpr uint8_t expand6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }

}  // namespace vesk
