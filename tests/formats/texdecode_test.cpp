#include "formats/texdecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/bc7.h"
#include "formats/ytd.h"
#include "platform/fspath.h"

namespace vesk {
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace {

using Bytes = std::vector<uint8_t>;
using RGBA = std::array<int, 4>;

RGBA pixelOf(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }
RGBA pixelOf(const Image& img, int x, int y) { return pixelOf(img.at(x, y)); }

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// 2-bit DXT colour indices, pixel k taking idx[k].
uint32_t dxtIndices(const std::array<int, 16>& idx) {
  uint32_t v = 0;
  for (int k = 0; k < 16; ++k) v |= uint32_t(idx[k]) << (2 * k);
  return v;
}

Bytes dxtColorBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
  return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
          uint8_t(indices), uint8_t(indices >> 8), uint8_t(indices >> 16), uint8_t(indices >> 24)};
}

// Single-channel block with 3-bit index k & 7 at pixel k: pixels 0-7 and 8-15
// each walk the whole palette.
Bytes bc4Block(uint8_t a0, uint8_t a1) {
  uint64_t idx = 0;
  for (int k = 0; k < 16; ++k) idx |= uint64_t(k & 7) << (3 * k);
  Bytes b = {a0, a1};
  for (int i = 0; i < 6; ++i) b.push_back(uint8_t(idx >> (8 * i)));
  return b;
}

// Pixel k uses palette entry k % 4: each row shows entries 0, 1, 2, 3.
constexpr uint32_t kEntryPerColumn = 0xE4E4E4E4;

TEST(DecodeDXTColor, PaletteRules) {
  // Columns: name, c0, c1, three-colour allowed, palette entries 0-3 as decoded.
  struct Case {
    const char* name;
    uint16_t c0, c1;
    bool three;
    std::array<RGBA, 4> entries;
  };
  const Case cases[] = {
      {"red over blue, four colours, thirds truncate", 0xF800, 0x001F, true,
       {{{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}}},
      {"c0 < c1 with three colours: half and transparent black", 0x001F, 0xF800, true,
       {{{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}}}},
      {"c0 < c1 forced to four colours (DXT3/DXT5)", 0x001F, 0xF800, false,
       {{{0, 0, 255, 255}, {255, 0, 0, 255}, {85, 0, 170, 255}, {170, 0, 85, 255}}}},
      {"c0 == c1 in three-colour mode", 0x8410, 0x8410, true,
       {{{132, 130, 132, 255}, {132, 130, 132, 255}, {132, 130, 132, 255}, {0, 0, 0, 0}}}},
      {"c0 == c1 in four-colour mode: entries 2 and 3 equal c0", 0x8410, 0x8410, false,
       {{{132, 130, 132, 255}, {132, 130, 132, 255}, {132, 130, 132, 255}, {132, 130, 132, 255}}}},
      {"5- and 6-bit expansion of odd fields", 0x0821, 0x0000, true,
       {{{8, 4, 8, 255}, {0, 0, 0, 255}, {5, 2, 5, 255}, {2, 1, 2, 255}}}},
      {"all fields full: white over black", 0xFFFF, 0x0000, true,
       {{{255, 255, 255, 255}, {0, 0, 0, 255}, {170, 170, 170, 255}, {85, 85, 85, 255}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = dxtColorBlock(c.c0, c.c1, kEntryPerColumn);
    uint8_t out[64];
    decodeDXTColor(block.data(), out, c.three);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(pixelOf(out + 4 * k), c.entries[k % 4]) << "pixel " << k;
  }
}

TEST(DecodeBC4Block, PaletteRules) {
  // Columns: name, a0, a1, the eight palette entries as decoded.
  struct Case {
    const char* name;
    uint8_t a0, a1;
    std::array<int, 8> entries;
  };
  const Case cases[] = {
      {"a0 > a1: eight values in sevenths, truncated", 255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
      {"a0 < a1: six values in fifths plus 0 and 255", 0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
      {"a0 == a1 uses the six-value palette", 200, 200, {200, 200, 200, 200, 200, 200, 0, 255}},
      {"a0 > a1 narrow range", 100, 93, {100, 93, 99, 98, 97, 96, 95, 94}},
      {"a0 < a1 odd values", 10, 20, {10, 20, 12, 14, 16, 18, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = bc4Block(c.a0, c.a1);
    uint8_t out[16];
    decodeBC4Block(block.data(), out);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], c.entries[k & 7]) << "pixel " << k;
  }
}

// One 4×4 level per block format; pins down how decodeInto combines the block
// decoders (which half is alpha, which channels are filled, nibble order).
TEST(DecodeInto, BlockFormatsCombineTheirParts) {
  const Bytes red4 = dxtColorBlock(0xF800, 0xF800, 0);  // c0 == c1, every pixel index 0
  const Bytes three = dxtColorBlock(0x001F, 0xF800, 0xFFFFFFFF);  // c0 < c1, every pixel index 3
  Bytes nibbles = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};  // pixel k: alpha nibble k

  auto cat = [](Bytes a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
  // Columns: name, format, level bytes, expected pixel for index k.
  struct Case {
    const char* name;
    uint32_t format;
    Bytes level;
    RGBA (*expect)(int k);
  };
  const Case cases[] = {
      {"DXT1 c0 < c1 index 3 is transparent black", kFmtDXT1, three,
       [](int) { return RGBA{0, 0, 0, 0}; }},
      {"DXT3 explicit alpha, low nibble first; colour never three-colour", kFmtDXT3, cat(nibbles, three),
       [](int k) { return RGBA{170, 0, 85, 17 * k}; }},
      {"DXT5 alpha block first, then four-colour colour block", kFmtDXT5, cat(bc4Block(255, 0), red4),
       [](int k) { return RGBA{255, 0, 0, std::array<int, 8>{255, 0, 218, 182, 145, 109, 72, 36}[k & 7]}; }},
      {"ATI1 grey with opaque alpha", kFmtATI1, bc4Block(0, 255),
       [](int k) { int v = std::array<int, 8>{0, 255, 51, 102, 153, 204, 0, 255}[k & 7]; return RGBA{v, v, v, 255}; }},
      {"ATI2 red from the first block, green from the second", kFmtATI2, cat(bc4Block(255, 0), bc4Block(0, 255)),
       [](int k) {
         return RGBA{std::array<int, 8>{255, 0, 218, 182, 145, 109, 72, 36}[k & 7],
                     std::array<int, 8>{0, 255, 51, 102, 153, 204, 0, 255}[k & 7], 255, 255};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(int64_t(c.level.size()), levelSize(c.format, 4, 4, 0));
    Image img(4, 4);
    decodeInto(img, c.level.data(), c.level.size(), c.format, 4, 4);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(pixelOf(img, k % 4, k / 4), c.expect(k)) << "pixel " << k;
  }
}

TEST(DecodeInto, PixelFormats) {
  // Columns: name, format, bytes of one pixel, expected RGBA.
  struct Case {
    const char* name;
    uint32_t format;
    Bytes px;
    RGBA expect;
  };
  const Case cases[] = {
      {"A8R8G8B8 stores B, G, R, A", kFmtA8R8G8B8, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {"X8R8G8B8 ignores its fourth byte", kFmtX8R8G8B8, {1, 2, 3, 4}, {3, 2, 1, 255}},
      {"A8B8G8R8 is already R, G, B, A", kFmtA8B8G8R8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"A1R5G5B5 all colour bits, alpha bit clear", kFmtA1R5G5B5, {0xFF, 0x7F}, {255, 255, 255, 0}},
      {"A1R5G5B5 alpha bit alone", kFmtA1R5G5B5, {0x00, 0x80}, {0, 0, 0, 255}},
      {"A1R5G5B5 fields land in R, G, B", kFmtA1R5G5B5, {0x22, 0x84}, {8, 8, 16, 255}},
      {"A8 is white with the byte as alpha", kFmtA8, {9}, {255, 255, 255, 9}},
      {"L8 is opaque grey", kFmtL8, {7}, {7, 7, 7, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 3×2 level of the same pixel, so the row-major walk is exercised too.
    Bytes level;
    for (int i = 0; i < 6; ++i) level.insert(level.end(), c.px.begin(), c.px.end());
    ASSERT_EQ(int64_t(level.size()), levelSize(c.format, 3, 2, 0));
    Image img(3, 2);
    decodeInto(img, level.data(), level.size(), c.format, 3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(pixelOf(img, x, y), c.expect) << x << "," << y;
  }
}

TEST(DecodeInto, PixelFormatsKeepRowMajorOrder) {
  Bytes level;  // 3×2 L8 with distinct values
  for (int i = 0; i < 6; ++i) level.push_back(uint8_t(10 * i));
  Image img(3, 2);
  decodeInto(img, level.data(), level.size(), kFmtL8, 3, 2);
  EXPECT_EQ(pixelOf(img, 2, 0), (RGBA{20, 20, 20, 255}));
  EXPECT_EQ(pixelOf(img, 0, 1), (RGBA{30, 30, 30, 255}));
  EXPECT_EQ(pixelOf(img, 2, 1), (RGBA{50, 50, 50, 255}));
}

// Each block of the level one flat colour, c0 chosen per block.
Bytes flatDXT1Level(int blocks, uint16_t (*colourOf)(int)) {
  Bytes level;
  for (int b = 0; b < blocks; ++b) {
    const Bytes blk = dxtColorBlock(colourOf(b), 0, 0);
    level.insert(level.end(), blk.begin(), blk.end());
  }
  return level;
}

TEST(DecodeInto, PartialEdgeBlocksAreCropped) {
  // 6×6 uses 2×2 blocks; block b has red field 8b + 1, so R tells the block.
  auto colour = [](int b) { return uint16_t((8 * b + 1) << 11); };
  const Bytes level = flatDXT1Level(4, colour);
  ASSERT_EQ(int64_t(level.size()), levelSize(kFmtDXT1, 6, 6, 0));
  Image img(6, 6);
  decodeInto(img, level.data(), level.size(), kFmtDXT1, 6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const int block = (y / 4) * 2 + x / 4;
      EXPECT_EQ(img.at(x, y)[0], expand5(8 * block + 1)) << x << "," << y;
    }

  // A 1×1 level keeps only pixel 0 of its single block.
  const Bytes one = dxtColorBlock(0x001F, 0xF800, dxtIndices({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Image tiny(1, 1);
  decodeInto(tiny, one.data(), one.size(), kFmtDXT1, 1, 1);
  EXPECT_EQ(pixelOf(tiny, 0, 0), (RGBA{255, 0, 0, 255}));
}

TEST(DecodeInto, ResizesAMismatchedImageAndIgnoresUnknownFormats) {
  const Bytes level = {1, 2, 3, 4, 5, 6, 7, 8};  // 2×1 A8B8G8R8
  Image img(5, 5);
  decodeInto(img, level.data(), level.size(), kFmtA8B8G8R8, 2, 1);
  ASSERT_EQ(img.w, 2);
  ASSERT_EQ(img.h, 1);
  EXPECT_EQ(img.pix, level);

  Image keep(1, 1);
  keep.pix = {9, 9, 9, 9};
  decodeInto(keep, level.data(), level.size(), 0x12345678, 1, 1);
  EXPECT_EQ(keep.pix, (Bytes{9, 9, 9, 9}));
}

// A short level decodes exactly like the same bytes padded with zeros up to the
// level's size, for every possible length: nothing is read past the input.
TEST(DecodeInto, ShortInputReadsAsZeroBytes) {
  const uint32_t formats[] = {kFmtDXT1, kFmtDXT3, kFmtDXT5, kFmtATI1, kFmtATI2, kFmtBC7, kFmtA8R8G8B8,
                              kFmtX8R8G8B8, kFmtA1R5G5B5, kFmtA8, kFmtA8B8G8R8, kFmtL8};
  const int w = 6, h = 5;
  for (uint32_t f : formats) {
    SCOPED_TRACE(formatName(f));
    const size_t full = size_t(levelSize(f, w, h, 0));
    Bytes level(full);
    for (size_t i = 0; i < full; ++i) level[i] = uint8_t(i * 37 + 11);
    for (size_t len = 0; len < full; ++len) {
      // The short input sits in its own exact-size buffer so over-reads are visible to sanitizers.
      Bytes shortLevel(level.begin(), level.begin() + len);
      Bytes padded = shortLevel;
      padded.resize(full, 0);
      Image a(w, h), b(w, h);
      decodeInto(a, shortLevel.data(), shortLevel.size(), f, w, h);
      decodeInto(b, padded.data(), padded.size(), f, w, h);
      ASSERT_EQ(a.pix, b.pix) << "length " << len;
    }
  }
}

// ---- Reference vectors decoded by an independent GPU decoder ----

struct Vector {
  std::string tag;
  Bytes block;
  Bytes rgba;
};

std::vector<Vector> loadVectors(const std::string& file) {
  std::ifstream in(toPath(std::string(VESK_VECTORS_DIR) + "/" + file));
  EXPECT_TRUE(in) << "missing vector file " << file;
  std::vector<Vector> out;
  if (!in) return out;
  const auto doc = nlohmann::json::parse(in);
  for (const auto& v : doc.at("vectors"))
    out.push_back({v.at("tag").get<std::string>(), fromHex(v.at("block").get<std::string>()),
                   fromHex(v.at("rgba").get<std::string>())});
  EXPECT_EQ(out.size(), doc.at("count").get<size_t>());
  return out;
}

// Decodes all vectors as one level, one block after the other in a single row
// of blocks, so the level walk of decodeInto is what gets compared.
Image decodeAsOneRow(const std::vector<Vector>& vs, uint32_t format) {
  Bytes level;
  for (const Vector& v : vs) level.insert(level.end(), v.block.begin(), v.block.end());
  const int w = int(vs.size()) * 4;
  Image img(w, 4);
  decodeInto(img, level.data(), level.size(), format, w, 4);
  return img;
}

RGBA vectorTexel(const Vector& v, int t) { return pixelOf(v.rgba.data() + 4 * t); }
RGBA decodedTexel(const Image& img, int block, int t) { return pixelOf(img, block * 4 + (t & 3), t >> 2); }

TEST(ReferenceVectors, BC7MatchesExactly) {
  const auto vs = loadVectors("bc7.json");
  ASSERT_FALSE(vs.empty());
  for (uint32_t format : {kFmtBC7, kFmtBC7s}) {
    const Image img = decodeAsOneRow(vs, format);
    int bad = 0;
    for (size_t b = 0; b < vs.size(); ++b) {
      for (int t = 0; t < 16; ++t) {
        if (decodedTexel(img, int(b), t) == vectorTexel(vs[b], t)) continue;
        if (++bad <= 10)
          ADD_FAILURE() << vs[b].tag << " block " << b << " texel " << t;
      }
    }
    EXPECT_EQ(bad, 0) << "texels differing for format " << std::hex << format;
  }
}

TEST(ReferenceVectors, BC4AndBC5MatchInTheirDecodedChannels) {
  // Columns: file, format, number of decoded channels (R, then G).
  struct Case {
    const char* file;
    uint32_t format;
    int channels;
  };
  for (const Case& c : {Case{"bc4.json", kFmtATI1, 1}, Case{"bc5.json", kFmtATI2, 2}}) {
    SCOPED_TRACE(c.file);
    const auto vs = loadVectors(c.file);
    ASSERT_FALSE(vs.empty());
    const Image img = decodeAsOneRow(vs, c.format);
    int bad = 0;
    for (size_t b = 0; b < vs.size(); ++b)
      for (int t = 0; t < 16; ++t)
        for (int ch = 0; ch < c.channels; ++ch)
          if (decodedTexel(img, int(b), t)[ch] != vectorTexel(vs[b], t)[ch] && ++bad <= 10)
            ADD_FAILURE() << vs[b].tag << " block " << b << " texel " << t << " channel " << ch;
    EXPECT_EQ(bad, 0);
  }
}

// The DXT palette divisions of this decoder truncate. A decoder that rounds
// instead lands at most 1 higher per channel, so that is the bound against an
// independent decoder; the run also reports how many texels differ at all.
TEST(ReferenceVectors, DXTStaysWithinTheRoundingBound) {
  // Columns: file, format.
  struct Case {
    const char* file;
    uint32_t format;
  };
  for (const Case& c : {Case{"bc1.json", kFmtDXT1}, Case{"bc2.json", kFmtDXT3}, Case{"bc3.json", kFmtDXT5}}) {
    SCOPED_TRACE(c.file);
    const auto vs = loadVectors(c.file);
    ASSERT_FALSE(vs.empty());
    const Image img = decodeAsOneRow(vs, c.format);
    int blocks = 0, texels = 0, maxDiff = 0;
    for (size_t b = 0; b < vs.size(); ++b) {
      bool blockDiffers = false;
      for (int t = 0; t < 16; ++t) {
        const RGBA got = decodedTexel(img, int(b), t), want = vectorTexel(vs[b], t);
        int d = 0;
        for (int ch = 0; ch < 4; ++ch) d = std::max(d, std::abs(got[ch] - want[ch]));
        if (d == 0) continue;
        ++texels;
        blockDiffers = true;
        maxDiff = std::max(maxDiff, d);
        if (d > 1) ADD_FAILURE() << vs[b].tag << " block " << b << " texel " << t << " differs by " << d;
      }
      blocks += blockDiffers;
    }
    std::printf("[ vectors  ] %s: %zu blocks, %d blocks / %d texels differ, max channel difference %d\n", c.file,
                vs.size(), blocks, texels, maxDiff);
    RecordProperty(std::string(c.file) + "_texels_differing", texels);
    EXPECT_LE(maxDiff, 1);
  }
}

}  // namespace
}  // namespace vesk
