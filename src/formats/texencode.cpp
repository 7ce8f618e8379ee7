#include "formats/texencode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "formats/texdecode.h"
#include "formats/ytd.h"

namespace vesk {
namespace {

constexpr int kBlockDim = 4;
constexpr int kBlockPixels = 16;
constexpr uint32_t kDXT1OpaqueFrom = 128;  // alpha at or above this is opaque in DXT1
constexpr int kInsetDivisor = 16;          // endpoints move 1/16 of the range inwards

inline int channel(uint32_t p, int c) { return int((p >> (8 * c)) & 0xFF); }

// RGB 5:6:5 by truncation: red bits 11-15, green 5-10, blue 0-4.
inline uint16_t pack565(int r, int g, int b) {
  return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

inline void unpack565(uint16_t c, int e[3]) {
  e[0] = expand5(c >> 11);
  e[1] = expand6((c >> 5) & 63);
  e[2] = expand5(c & 31);
}

inline void putLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline uint32_t pixelWord(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The 16 pixels of block (bx, by), row-major; pixels past the right or bottom
// edge repeat the last column and row so the fit sees only real colours.
void gatherBlock(const Image& img, int bx, int by, uint32_t px[16]) {
  for (int y = 0; y < kBlockDim; ++y) {
    const int sy = std::min(by * kBlockDim + y, img.h - 1);
    for (int x = 0; x < kBlockDim; ++x) {
      const int sx = std::min(bx * kBlockDim + x, img.w - 1);
      px[y * kBlockDim + x] = pixelWord(img.at(sx, sy));
    }
  }
}

template <typename EncodeBlock>
void encodeBlocks(const Image& img, uint8_t* out, int blockSize, EncodeBlock encode) {
  const int bw = std::max(1, (img.w + 3) / kBlockDim);
  const int bh = std::max(1, (img.h + 3) / kBlockDim);
  uint32_t px[kBlockPixels];  // one block on the stack; nothing allocated per block
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      gatherBlock(img, bx, by, px);
      encode(px, out + (size_t(by) * bw + bx) * blockSize);
    }
  }
}

}  // namespace

Image downMip(const Image& img) {
  if (img.w <= 0 || img.h <= 0 || img.pix.size() < size_t(img.w) * size_t(img.h) * 4) return Image();
  Image dst(std::max(1, img.w / 2), std::max(1, img.h / 2));
  for (int y = 0; y < dst.h; ++y) {
    for (int x = 0; x < dst.w; ++x) {
      int sumA = 0;
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        const int sy = std::min(2 * y + dy, img.h - 1);
        for (int dx = 0; dx < 2; ++dx) {
          const int sx = std::min(2 * x + dx, img.w - 1);
          const uint8_t* p = img.at(sx, sy);
          sumA += p[3];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3];
        }
      }
      uint8_t* d = dst.at(x, y);
      // Colour weighted by alpha and rounded to nearest; transparent pixels add nothing.
      for (int c = 0; c < 3; ++c) d[c] = sumA > 0 ? uint8_t((sumA / 2 + sum[c]) / sumA) : 0;
      d[3] = uint8_t((sumA + 2) / 4);
    }
  }
  return dst;
}

bool canEncodeFormat(uint32_t format) {
  switch (format) {
    case kFmtA8R8G8B8:
    case kFmtX8R8G8B8:
    case kFmtA8B8G8R8:
    case kFmtDXT1:
    case kFmtDXT5: return true;
    default: return false;
  }
}

bool encodeLevel(const Image& img, uint32_t format, std::span<uint8_t> out) {
  if (!canEncodeFormat(format) || img.w <= 0 || img.h <= 0) return false;
  const size_t pixels = size_t(img.w) * size_t(img.h);
  if (img.pix.size() < pixels * 4) return false;
  const int64_t need = levelSize(format, img.w, img.h, 0);
  if (need <= 0 || out.size() < size_t(need)) return false;

  uint8_t* dst = out.data();
  const uint8_t* src = img.pix.data();
  switch (format) {
    case kFmtA8R8G8B8:
      for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = src + 4 * i;
        uint8_t* d = dst + 4 * i;
        d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = s[3];
      }
      break;
    case kFmtX8R8G8B8:
      for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = src + 4 * i;
        uint8_t* d = dst + 4 * i;
        d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = 255;
      }
      break;
    case kFmtA8B8G8R8:
      std::memcpy(dst, src, pixels * 4);
      break;
    case kFmtDXT1:
      encodeBlocks(img, dst, 8, [](const uint32_t* px, uint8_t* o) { encodeColorBlock(px, o, true); });
      break;
    case kFmtDXT5:
      encodeBlocks(img, dst, 16, [](const uint32_t* px, uint8_t* o) {
        encodeAlphaBlock(px, o);
        encodeColorBlock(px, o + 8, false);
      });
      break;
  }
  return true;
}

void encodeColorBlock(const uint32_t pixels[16], uint8_t out[8], bool dxt1) {
  // 1. Bounding box of the pixels that count (in DXT1 the opaque ones only).
  int mn[3] = {255, 255, 255};
  int mx[3] = {0, 0, 0};
  bool counts[kBlockPixels];
  int counted = 0;
  for (int k = 0; k < kBlockPixels; ++k) {
    counts[k] = !dxt1 || (pixels[k] >> 24) >= kDXT1OpaqueFrom;
    if (!counts[k]) continue;
    ++counted;
    for (int c = 0; c < 3; ++c) {
      mn[c] = std::min(mn[c], channel(pixels[k], c));
      mx[c] = std::max(mx[c], channel(pixels[k], c));
    }
  }
  if (counted == 0) {  // all transparent: index 3 everywhere decodes as transparent black
    std::memset(out, 0, 4);
    std::memset(out + 4, 0xFF, 4);
    return;
  }

  // 2. Endpoints moved inwards by 1/16 of the range, packed by truncation.
  int lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    const int inset = (mx[c] - mn[c]) / kInsetDivisor;
    lo[c] = mn[c] + inset;
    hi[c] = mx[c] - inset;
  }
  const uint16_t plo = pack565(lo[0], lo[1], lo[2]);
  const uint16_t phi = pack565(hi[0], hi[1], hi[2]);

  // 3. Endpoint order selects the mode: c0 <= c1 three colours, c0 > c1 four.
  uint16_t c0, c1;
  if (dxt1) {
    c0 = std::min(plo, phi);
    c1 = std::max(plo, phi);
  } else {
    c0 = std::max(plo, phi);
    c1 = std::min(plo, phi);
    if (c0 == c1) {
      if (c0 < 0xFFFF) ++c0;
      else c1 = 0xFFFE;
    }
  }
  int pal[4][3];
  unpack565(c0, pal[0]);
  unpack565(c1, pal[1]);
  const int entries = dxt1 ? 3 : 4;
  for (int c = 0; c < 3; ++c) {
    if (dxt1) {
      pal[2][c] = (pal[0][c] + pal[1][c]) / 2;
    } else {
      pal[2][c] = (2 * pal[0][c] + pal[1][c]) / 3;
      pal[3][c] = (pal[0][c] + 2 * pal[1][c]) / 3;
    }
  }

  // 4. Nearest palette entry by squared RGB distance; the lower index wins ties.
  uint32_t indices = 0;
  for (int k = 0; k < kBlockPixels; ++k) {
    int best = 3;
    if (counts[k]) {
      int bestDist = -1;
      for (int i = 0; i < entries; ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c) {
          const int diff = channel(pixels[k], c) - pal[i][c];
          d += diff * diff;
        }
        if (bestDist < 0 || d < bestDist) {
          bestDist = d;
          best = i;
        }
      }
    }
    indices |= uint32_t(best) << (2 * k);
  }
  putLE16(out, c0);
  putLE16(out + 2, c1);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(indices >> (8 * i));
}

void encodeAlphaBlock(const uint32_t pixels[16], uint8_t out[8]) {
  int a0 = 0, a1 = 255;
  for (int k = 0; k < kBlockPixels; ++k) {
    const int a = int(pixels[k] >> 24);
    a0 = std::max(a0, a);
    a1 = std::min(a1, a);
  }
  // The decoder's eight-value palette; with a0 == a1 every entry is a0, which
  // entry 0 of the decoder's six-value palette reproduces.
  int pal[8];
  pal[0] = a0;
  pal[1] = a1;
  for (int j = 1; j <= 6; ++j) pal[j + 1] = a0 > a1 ? (j * a1 + (7 - j) * a0) / 7 : a0;

  uint64_t indices = 0;
  for (int k = 0; k < kBlockPixels; ++k) {
    const int a = int(pixels[k] >> 24);
    int best = 0;
    int bestDiff = 256;
    for (int i = 0; i < 8; ++i) {
      const int d = std::abs(a - pal[i]);
      if (d < bestDiff) {
        bestDiff = d;
        best = i;
      }
    }
    indices |= uint64_t(best) << (3 * k);
  }
  out[0] = uint8_t(a0);
  out[1] = uint8_t(a1);
  for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(indices >> (8 * i));
}

}  // namespace vesk
