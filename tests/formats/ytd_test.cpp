// Texture dictionary listing, format table and mip chain sizes.
#include <gtest/gtest.h>

#include "fixtures/fixture.h"
#include "formats/ytd.h"

namespace vesk {
namespace {

namespace fx = fixture;

// One row for each known format code, plus unknown ones. A block format has a nonzero block and
// bpp 0, a plain format the reverse, and an unknown code has 0 in both. BC7 appears twice because
// two codes map to it.
struct FormatRow {
  uint32_t code;
  const char* name;
  int block;
  int bpp;
};
// columns: code, formatName, block size, bytes per pixel
const FormatRow kFormats[] = {
    {21, "A8R8G8B8", 0, 4},          {22, "X8R8G8B8", 0, 4},
    {25, "A1R5G5B5", 0, 2},          {28, "A8", 0, 1},
    {32, "A8B8G8R8", 0, 4},          {50, "L8", 0, 1},
    {0x31545844, "DXT1", 8, 0},      {0x33545844, "DXT3", 16, 0},
    {0x35545844, "DXT5", 16, 0},     {0x31495441, "ATI1 (BC4)", 8, 0},
    {0x32495441, "ATI2 (BC5)", 16, 0}, {0x00374342, "BC7", 16, 0},
    {0x20374342, "BC7", 16, 0},      {0, "unbekannt", 0, 0},
    {20, "unbekannt", 0, 0},         {0x32545844, "unbekannt", 0, 0},
};

TEST(TextureFormats, NamesBlocksAndPixelSizes) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.code);
    EXPECT_EQ(formatName(f.code), f.name);
    // Despite its name, isBlockFormat returns the bytes per 4x4 block, with 0 for formats that are
    // not block compressed.
    EXPECT_EQ(isBlockFormat(f.code), f.block);
    EXPECT_EQ(bytesPerPixel(f.code), f.bpp);
  }
}

TEST(LevelSize, WorkedExamples) {
  // columns: code, width, height, level, bytes
  struct Case {
    uint32_t code;
    int w, h, level;
    // Width and height halve per level and stop at 1; block formats then round up to whole 4x4
    // blocks. DXT5 at 6x6 needs 2x2 blocks of 16 bytes, so 64. DXT1 at 16x4, level 3, is 2x1 and
    // still takes one block of 8. Level 40 of a 3x3 texture stays at 1x1, and an unknown format
    // has size 0.
    int64_t bytes;
  } cases[] = {
      {kFmtDXT1, 1, 1, 0, 8},     {kFmtDXT5, 2, 2, 0, 16},   {kFmtA8R8G8B8, 5, 3, 0, 60},
      {kFmtDXT1, 16, 4, 3, 8},    {kFmtDXT5, 6, 6, 0, 64},   {kFmtBC7, 4096, 4096, 0, 16777216},
      {kFmtA1R5G5B5, 8, 8, 1, 32}, {kFmtL8, 7, 5, 2, 1},     {0, 64, 64, 0, 0},
      {kFmtATI2, 16384, 16384, 14, 16}, {kFmtA8, 3, 3, 40, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.w << "x" << c.h << " L" << c.level);
    EXPECT_EQ(levelSize(c.code, c.w, c.h, c.level), c.bytes);
  }
}

TEST(LevelSize, FullChainsMatchTheFixtureLayout) {
  // The fixture lays out chains with its own size rule; both must agree.
  const int sizes[][2] = {{1, 1}, {5, 3}, {13, 7}, {64, 16}, {256, 256}, {1, 100}};
  for (const auto& f : kFormats) {
    if (!f.block && !f.bpp) continue;
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::Message() << f.name << " " << s[0] << "x" << s[1]);
      fx::TextureSpec t;
      t.w = s[0], t.h = s[1], t.format = f.code;
      int64_t sum = 0;
      // t keeps the default level count, so the sums agree only if that default is the full chain.
      // Only the total is compared, not the single levels.
      for (int l = 0; l < fx::fullChain(t.w, t.h); ++l) sum += levelSize(f.code, t.w, t.h, l);
      EXPECT_EQ(sum, int64_t(fx::texturePixels(t).size()));
    }
  }
}

std::vector<TexInfo> listSpec(const fx::YtdSpec& spec, bool sysOnly, std::string* err = nullptr) {
  Resource r;
  EXPECT_EQ(parseResourceBytes(fx::buildYTD(spec), sysOnly, r), "");
  std::vector<TexInfo> out;
  const auto e = safe([&] { out = parseYTD(r); });
  // A caller that passes err gets the error text and judges it; without err a parse error fails
  // the test.
  if (err) *err = e;
  else EXPECT_EQ(e, "");
  return out;
}

TEST(ParseYTD, ListsEveryFormatInOrder) {
  fx::YtdSpec y;
  y.textures.clear();
  int i = 0;
  for (const auto& f : kFormats) {
    fx::TextureSpec t;
    t.name = std::string("tex_") + std::to_string(i);
    // Widths cycle through 8 to 64 and heights through 4 to 16 with different periods, so an entry
    // out of order or a swapped width and height shows up.
    t.w = 8 << (i % 4);
    t.h = 4 << (i % 3);
    t.format = f.code;
    t.levels = i == 3 ? 0 : -1;  // one texture stores level count 0
    y.textures.push_back(t);
    ++i;
  }
  // The space, quotes, umlaut and line break in the name must come through unchanged. Its two
  // levels are fewer than the five of a full 16x16 chain, so the stored count must be reported,
  // not one derived from the size.
  y.textures.push_back({"jbib_diff_000_a_uni \"ä\"\n", 16, 16, kFmtDXT1, 2, 0});
  const auto layout = fx::layoutYTD(y);
  // Listing must work from the system segment alone. The data pointer is compared in both rounds,
  // because it is an address read from the record and needs no pixels.
  for (bool sysOnly : {true, false}) {
    SCOPED_TRACE(sysOnly);
    const auto list = listSpec(y, sysOnly);
    ASSERT_EQ(list.size(), y.textures.size());
    for (size_t k = 0; k < list.size(); ++k) {
      SCOPED_TRACE(k);
      const auto& want = y.textures[k];
      EXPECT_EQ(list[k].Name, want.name);
      EXPECT_EQ(list[k].W, want.w);
      EXPECT_EQ(list[k].H, want.h);
      // -1 asks the fixture for a full chain, so the file holds the real count. A stored 0 is
      // listed as 0, not raised to 1.
      EXPECT_EQ(list[k].Levels, want.levels < 0 ? fx::fullChain(want.w, want.h) : want.levels);
      EXPECT_EQ(list[k].fmtCode, want.format);
      EXPECT_EQ(list[k].Format, formatName(want.format));
      EXPECT_EQ(list[k].dataPtr, layout.at.textureData[k]);
    }
  }
}

TEST(ParseYTD, CountLimits) {
  fx::YtdSpec none;
  none.textures.clear();
  EXPECT_TRUE(listSpec(none, true).empty());
  fx::YtdSpec full;
  // All 1024 entries share one name, so this also shows that equal names are not merged.
  full.textures.assign(1024, fx::TextureSpec{"t", 4, 4, kFmtDXT1, 1, 0});
  EXPECT_EQ(listSpec(full, true).size(), 1024u);
}

}  // namespace
}  // namespace vesk
