#pragma once
// PNG encoding and decoding of 8-bit RGBA images (for texture previews, the
// self-test's pictures and images uploaded for texture write-back).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/image.h"

namespace vesk {

// Largest width and height decodePNG accepts; the largest texture side as well.
inline constexpr uint32_t kMaxPNGSide = 16384;

// Encodes img as an 8-bit RGBA PNG into out (replacing its content). fastest
// picks the encoder's fastest compression level (previews that only travel
// over loopback), otherwise its default level. Returns "" on success, else a
// German error text and out is empty. Thread-safe (no shared state).
std::string encodePNG(const Image& img, bool fastest, std::vector<uint8_t>& out);

// Decodes a PNG of any colour type and bit depth into 8-bit non-premultiplied
// RGBA (palette and tRNS transparency applied, 16-bit channels reduced, no
// gamma correction). Returns "" on success, else a German error text
// ("Kein gültiges PNG" for anything that is not a readable PNG) and out is left
// empty. Sides above kMaxPNGSide are refused before any pixel memory is taken.
std::string decodePNG(const uint8_t* data, size_t len, Image& out);

}  // namespace vesk
