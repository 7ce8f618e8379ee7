#pragma once
// An 8-bit RGBA image, non-premultiplied, row-major from the top-left pixel.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk {

struct Image {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> pix;  // w * h * 4 bytes: R, G, B, A

  Image() = default;
  Image(int width, int height) : w(width), h(height), pix(size_t(width) * size_t(height) * 4) {}
  uint8_t* at(int x, int y) { return pix.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
  const uint8_t* at(int x, int y) const { return pix.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
};

}  // namespace vesk
