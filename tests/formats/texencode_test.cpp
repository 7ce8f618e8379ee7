#include "formats/texencode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "formats/texdecode.h"
#include "formats/ytd.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;
using RGBA = std::array<int, 4>;

constexpr uint32_t rgba(int r, int g, int b, int a) {
  return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
}

std::array<uint32_t, 16> fill(uint32_t px) {
  std::array<uint32_t, 16> a;
  a.fill(px);
  return a;
}

// Pixels 0-7 take `first`, 8-15 `second` (top two rows, bottom two rows).
std::array<uint32_t, 16> halves(uint32_t first, uint32_t second) {
  std::array<uint32_t, 16> a;
  for (int k = 0; k < 16; ++k) a[k] = k < 8 ? first : second;
  return a;
}

void setPixel(Image& img, int x, int y, RGBA c) {
  for (int i = 0; i < 4; ++i) img.at(x, y)[i] = uint8_t(c[i]);
}
RGBA pixelOf(const Image& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Deterministic pseudo-random bytes (a small LCG), so failures reproduce.
Image noiseImage(int w, int h, uint32_t seed) {
  Image img(w, h);
  for (auto& b : img.pix) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return img;
}

// Smooth colour and alpha ramps, the kind of content a clothing texture has.
Image gradientImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      setPixel(img, x, y, {x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h - 2), 255 - x * 255 / (w - 1)});
  return img;
}

TEST(EncodeColorBlock, ExamplesGiveExactBytes) {
  const uint32_t orange = rgba(200, 100, 50, 255);  // 5:6:5 = 25, 25, 6 = 0xCB26
  const uint32_t black = rgba(0, 0, 0, 255), white = rgba(255, 255, 255, 255);
  auto withAlphaAt = [](std::array<uint32_t, 16> px, int k, int a) {
    px[k] = (px[k] & 0x00FFFFFF) | (uint32_t(a) << 24);
    return px;
  };
  // Columns: name, 16 pixels, dxt1, the 8 block bytes.
  struct Case {
    const char* name;
    std::array<uint32_t, 16> px;
    bool dxt1;
    std::array<uint8_t, 8> bytes;
  };
  const Case cases[] = {
      {"DXT1 all transparent: index 3 everywhere", fill(rgba(9, 9, 9, 0)), true, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"DXT1 one opaque colour: c0 = c1, index 0", fill(orange), true, {0x26, 0xCB, 0x26, 0xCB, 0, 0, 0, 0}},
      // four colours need c0 > c1: c0 is raised by one, and the exact c1 is the
      // nearest entry (entry 3 ties with it at distance 38 and loses to the lower index)
      {"DXT5 one opaque colour: c0 = value + 1", fill(orange), false, {0x27, 0xCB, 0x26, 0xCB, 0x55, 0x55, 0x55, 0x55}},
      {"DXT5 white: c0 stays 0xFFFF, c1 becomes 0xFFFE", fill(white), false, {0xFF, 0xFF, 0xFE, 0xFF, 0, 0, 0, 0}},
      // inset (255 - 0) / 16 = 15: lo = pack(15, 15, 15) = 0x0861, hi = pack(240, 240, 240) = 0xF79E
      {"DXT1 black over white: smaller endpoint first", halves(black, white), true,
       {0x61, 0x08, 0x9E, 0xF7, 0x00, 0x00, 0x55, 0x55}},
      {"DXT5 black over white: larger endpoint first", halves(black, white), false,
       {0x9E, 0xF7, 0x61, 0x08, 0x55, 0x55, 0x00, 0x00}},
      {"DXT1 alpha 127 is transparent, 128 opaque", withAlphaAt(withAlphaAt(fill(orange), 0, 127), 1, 128), true,
       {0x26, 0xCB, 0x26, 0xCB, 0x03, 0, 0, 0}},
      {"DXT1 transparent pixels do not widen the box", withAlphaAt(fill(orange), 5, 0) , true,
       {0x26, 0xCB, 0x26, 0xCB, 0x00, 0x0C, 0, 0}},
      {"DXT5 ignores alpha for colour", withAlphaAt(fill(orange), 5, 0), false,
       {0x27, 0xCB, 0x26, 0xCB, 0x55, 0x55, 0x55, 0x55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 8> out{};
    encodeColorBlock(c.px.data(), out.data(), c.dxt1);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(EncodeAlphaBlock, ExamplesGiveExactBytes) {
  auto alphas = [](std::array<int, 16> a) {
    std::array<uint32_t, 16> px;
    for (int k = 0; k < 16; ++k) px[k] = rgba(1, 2, 3, a[k]);
    return px;
  };
  // Columns: name, 16 pixels, the 8 block bytes.
  struct Case {
    const char* name;
    std::array<uint32_t, 16> px;
    std::array<uint8_t, 8> bytes;
  };
  const Case cases[] = {
      {"constant 200: both endpoints 200, index 0", fill(rgba(1, 2, 3, 200)), {200, 200, 0, 0, 0, 0, 0, 0}},
      // palette 255, 0, 218, 182, 145, 109, 72, 36: 128 -> 145 (index 4), 36 -> index 7,
      // 200 lies between 218 and 182 at 18 each and takes the lower index 2
      {"nearest entry, lower index on ties", alphas({255, 0, 128, 36, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       {255, 0, 0x08, 0xAF, 0x24, 0x49, 0x92, 0x24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 8> out{};
    encodeAlphaBlock(c.px.data(), out.data());
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(DownMip, Examples) {
  // Columns: name, source size, source pixels row-major, expected size, expected pixels.
  struct Case {
    const char* name;
    int w, h;
    std::vector<RGBA> src;
    int ew, eh;
    std::vector<RGBA> expect;
  };
  const Case cases[] = {
      {"1×1 stays itself", 1, 1, {{10, 20, 30, 40}}, 1, 1, {{10, 20, 30, 40}}},
      // average of 10, 20, 30, 41 is 25.25; column 2 is not sampled
      {"3×2 uses the top-left 2×2", 3, 2,
       {{10, 0, 0, 255}, {20, 0, 0, 255}, {250, 250, 250, 255}, {30, 0, 0, 255}, {41, 0, 0, 255}, {250, 250, 250, 255}},
       1, 1, {{25, 0, 0, 255}}},
      {"transparent green does not bleed into red", 2, 2,
       {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 255, 0, 0}, {255, 0, 0, 255}}, 1, 1, {{255, 0, 0, 128}}},
      // (340 + 2 · 200 · 255) / 680 = 150.5 -> 150; alpha (680 + 2) / 4 = 170
      {"colour weighted by alpha", 2, 2,
       {{200, 0, 0, 255}, {0, 0, 0, 85}, {0, 0, 0, 85}, {200, 0, 0, 255}}, 1, 1, {{150, 0, 0, 170}}},
      {"all transparent gives transparent black", 2, 2,
       {{9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}}, 1, 1, {{0, 0, 0, 0}}},
      {"1 pixel wide: the column is sampled twice", 1, 4,
       {{0, 0, 0, 255}, {100, 0, 0, 255}, {7, 7, 7, 255}, {8, 8, 8, 255}}, 1, 2,
       {{50, 0, 0, 255}, {8, 8, 8, 255}}},  // 7.5 rounds up
      // alphas 1, 2, 3, 4: sum 10, (10 + 2) / 4 = 3 (2.5 rounds up)
      {"alpha is the rounded average", 2, 2,
       {{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}, {0, 0, 0, 4}}, 1, 1, {{0, 0, 0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image src(c.w, c.h);
    for (int i = 0; i < c.w * c.h; ++i) setPixel(src, i % c.w, i / c.w, c.src[i]);
    const Image dst = downMip(src);
    ASSERT_EQ(dst.w, c.ew);
    ASSERT_EQ(dst.h, c.eh);
    for (int i = 0; i < c.ew * c.eh; ++i) EXPECT_EQ(pixelOf(dst, i % c.ew, i / c.ew), c.expect[i]) << "pixel " << i;
  }
  EXPECT_EQ(downMip(Image()).w, 0);
}

// Repeated from level 0, downMip yields the level sizes the mip chain layout uses.
TEST(DownMip, ChainFollowsLevelSizes) {
  const std::pair<int, int> sizes[] = {{16, 4}, {5, 3}, {7, 1}, {1, 9}, {1024, 512}, {33, 65}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Image img(w, h);
    for (int level = 0; level < 12; ++level) {
      EXPECT_EQ(img.w, std::max(1, w >> level)) << "level " << level;
      EXPECT_EQ(img.h, std::max(1, h >> level)) << "level " << level;
      EXPECT_EQ(int64_t(img.pix.size()), levelSize(kFmtA8B8G8R8, w, h, level));
      img = downMip(img);
    }
  }
}

TEST(EncodeLevel, PixelFormatsRoundTrip) {
  const Image img = noiseImage(7, 5, 1);
  // Columns: format, whether alpha survives (X8R8G8B8 stores 255).
  const std::pair<uint32_t, bool> formats[] = {{kFmtA8R8G8B8, true}, {kFmtA8B8G8R8, true}, {kFmtX8R8G8B8, false}};
  for (auto [format, keepsAlpha] : formats) {
    SCOPED_TRACE(formatName(format));
    Bytes level(size_t(levelSize(format, img.w, img.h, 0)));
    ASSERT_TRUE(encodeLevel(img, format, level));
    Image back(img.w, img.h);
    decodeInto(back, level.data(), level.size(), format, img.w, img.h);
    Image want = img;
    if (!keepsAlpha)
      for (size_t i = 3; i < want.pix.size(); i += 4) want.pix[i] = 255;
    EXPECT_EQ(back.pix, want.pix);
  }
  // A8R8G8B8 stores B, G, R, A.
  Image one(1, 1);
  setPixel(one, 0, 0, {1, 2, 3, 4});
  Bytes px(4);
  ASSERT_TRUE(encodeLevel(one, kFmtA8R8G8B8, px));
  EXPECT_EQ(px, (Bytes{3, 2, 1, 4}));
}

// Bounds of the block fit, per channel c of a block with range [min, max]:
// endpoints lie inside the range, 5- or 6-bit truncation moves them by at most
// 7 (the expansion never overshoots), so every decoded value lies within
// [min - 8, max + 8]. DXT5 alpha is the nearest of eight values spaced
// (a0 - a1) / 7 apart with truncated divisions: error ≤ (a0 - a1) / 14 + 1.
TEST(EncodeLevel, DXTRoundTripStaysWithinTheFitBounds) {
  const Image images[] = {noiseImage(13, 10, 7), gradientImage(64, 48), noiseImage(4, 4, 99)};
  for (uint32_t format : {kFmtDXT1, kFmtDXT5}) {
    for (const Image& img : images) {
      SCOPED_TRACE(testing::Message() << formatName(format) << " " << img.w << "x" << img.h);
      Bytes level(size_t(levelSize(format, img.w, img.h, 0)));
      ASSERT_TRUE(encodeLevel(img, format, level));
      Image back(img.w, img.h);
      decodeInto(back, level.data(), level.size(), format, img.w, img.h);
      int violations = 0;
      for (int by = 0; by * 4 < img.h; ++by) {
        for (int bx = 0; bx * 4 < img.w; ++bx) {
          int mn[4] = {255, 255, 255, 255}, mx[4] = {0, 0, 0, 0};
          const int x1 = std::min(img.w, bx * 4 + 4), y1 = std::min(img.h, by * 4 + 4);
          for (int y = by * 4; y < y1; ++y)
            for (int x = bx * 4; x < x1; ++x)
              for (int c = 0; c < 4; ++c) {
                // In DXT1 only opaque pixels span the colour box.
                if (format == kFmtDXT1 && c < 3 && img.at(x, y)[3] < 128) continue;
                mn[c] = std::min<int>(mn[c], img.at(x, y)[c]);
                mx[c] = std::max<int>(mx[c], img.at(x, y)[c]);
              }
          for (int y = by * 4; y < y1; ++y) {
            for (int x = bx * 4; x < x1; ++x) {
              const uint8_t* o = img.at(x, y);
              const uint8_t* d = back.at(x, y);
              if (format == kFmtDXT1) {
                const bool opaque = o[3] >= 128;
                violations += d[3] != (opaque ? 255 : 0);
                if (!opaque) {
                  violations += d[0] != 0 || d[1] != 0 || d[2] != 0;
                  continue;
                }
              } else {
                violations += std::abs(d[3] - o[3]) > (mx[3] - mn[3]) / 14 + 1;
              }
              for (int c = 0; c < 3; ++c) violations += d[c] < mn[c] - 8 || d[c] > mx[c] + 8;
            }
          }
        }
      }
      EXPECT_EQ(violations, 0);
    }
  }
}

// A smooth image comes back close: its blocks span little, so the fit error is
// mostly the 5:6:5 quantisation.
TEST(EncodeLevel, DXTKeepsSmoothImagesClose) {
  Image img = gradientImage(64, 48);
  for (size_t i = 3; i < img.pix.size(); i += 4) img.pix[i] = 255;  // opaque, so DXT1 keeps every colour
  for (uint32_t format : {kFmtDXT1, kFmtDXT5}) {
    SCOPED_TRACE(formatName(format));
    Bytes level(size_t(levelSize(format, img.w, img.h, 0)));
    ASSERT_TRUE(encodeLevel(img, format, level));
    Image back(img.w, img.h);
    decodeInto(back, level.data(), level.size(), format, img.w, img.h);
    int maxErr = 0;
    long sumErr = 0;
    for (size_t i = 0; i < img.pix.size(); ++i) {
      if (i % 4 == 3) continue;  // colour only
      const int e = std::abs(int(back.pix[i]) - int(img.pix[i]));
      maxErr = std::max(maxErr, e);
      sumErr += e;
    }
    // A 4-pixel block of this ramp spans at most 16 per channel: the three-colour
    // palette leaves at most half its spacing (≤ 8 with the 1/16 inset), and the
    // 5:6:5 truncation adds up to 7. On average the error stays near 3.
    EXPECT_LE(maxErr, 15);
    EXPECT_LE(double(sumErr) / double(img.w * img.h * 3), 4.0);
  }
}

TEST(EncodeLevel, EdgeBlocksRepeatTheLastColumnAndRow) {
  // 5×5: column 4 and row 4 orange, the rest blue. The right-hand and bottom
  // blocks then hold only orange pixels, so they encode as flat orange.
  const RGBA orange = {200, 100, 50, 255}, blue = {0, 0, 255, 255};
  Image img(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) setPixel(img, x, y, x == 4 || y == 4 ? orange : blue);
  Bytes level(size_t(levelSize(kFmtDXT1, 5, 5, 0)) + 8, 0xAB);  // 4 blocks and a guard
  ASSERT_EQ(level.size(), 4u * 8 + 8);
  ASSERT_TRUE(encodeLevel(img, kFmtDXT1, level));
  const std::array<uint8_t, 8> flatOrange = {0x26, 0xCB, 0x26, 0xCB, 0, 0, 0, 0};
  for (int block : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "block " << block);
    EXPECT_TRUE(std::equal(flatOrange.begin(), flatOrange.end(), level.begin() + block * 8));
  }
  EXPECT_TRUE(std::all_of(level.end() - 8, level.end(), [](uint8_t b) { return b == 0xAB; }))
      << "wrote past the level";
}

TEST(EncodeLevel, RefusesWhatItCannotWrite) {
  const Image img = noiseImage(8, 8, 3);
  // Columns: name, format, output size.
  struct Case {
    const char* name;
    uint32_t format;
    size_t outSize;
  };
  const Case cases[] = {
      {"DXT3 is not writable", kFmtDXT3, 64},
      {"BC7 is not writable", kFmtBC7, 64},
      {"L8 is not writable", kFmtL8, 64},
      {"output one byte short (DXT1)", kFmtDXT1, 31},
      {"output one byte short (A8R8G8B8)", kFmtA8R8G8B8, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.outSize, 0xAB);
    EXPECT_FALSE(encodeLevel(img, c.format, out));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAB; }));
  }
  Bytes out(64);
  EXPECT_FALSE(encodeLevel(Image(), kFmtDXT1, out));
}

}  // namespace
}  // namespace vesk
