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

// Encodes img as an 8-bit RGBA PNG into out at the encoder's fastest or default
// compression. Returns "" on success, else a German error text (out then empty).
std::string encodePNG(const Image& img, bool fastest, std::vector<uint8_t>& out);

// Decodes a PNG of any colour type and depth into 8-bit non-premultiplied RGBA
// (tRNS applied, no gamma). Returns "" or a German error ("Kein gültiges PNG",
// or too large: sides above kMaxPNGSide are refused before decoding); out is then empty.
std::string decodePNG(const uint8_t* data, size_t len, Image& out);

}  // namespace vesk
