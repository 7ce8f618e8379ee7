// decodeTexture: which mip level is chosen and that its bytes are the ones decoded.
#include <gtest/gtest.h>

#include "fixtures/fixture.h"
#include "formats/texdecode.h"
#include "formats/texture.h"

namespace vesk {
namespace {

namespace fx = fixture;

TEST(DecodeTexture, ChoosesLevelAndDecodesItsBytes) {
  // columns: width, height, stored levels (-1 = full chain), format, max,
  // expected level, expected width and height
  struct Case {
    int w, h, levels;
    uint32_t format;
    int max;
    int level, lw, lh;
  } cases[] = {
      {2048, 1024, 12, kFmtDXT1, 1024, 1, 1024, 512},
      {2048, 1024, 12, kFmtDXT1, 1000, 2, 512, 256},
      {64, 64, 1, kFmtA8B8G8R8, 1, 0, 64, 64},     // only one level stored
      {64, 64, 0, kFmtA8B8G8R8, 16, 0, 64, 64},    // level count 0 counts as 1
      {64, 64, -1, kFmtA8B8G8R8, 0, 0, 64, 64},    // max 0: full size
      {64, 64, -1, kFmtA8B8G8R8, -3, 0, 64, 64},
      {64, 64, -1, kFmtA8B8G8R8, 500, 0, 64, 64},
      {16, 4, -1, kFmtA8B8G8R8, 2, 3, 2, 1},
      {16, 4, 3, kFmtA8B8G8R8, 2, 2, 4, 1},        // smallest stored level
      {13, 7, -1, kFmtA8B8G8R8, 3, 2, 3, 1},
      {100, 60, -1, kFmtDXT5, 30, 2, 25, 15},
      {100, 60, -1, kFmtBC7, 1, 6, 1, 1},
      {33, 17, -1, kFmtA1R5G5B5, 8, 2, 8, 4},
      {33, 17, -1, kFmtA1R5G5B5, 7, 3, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " levels " << c.levels << " max " << c.max);
    fx::YtdSpec y;
    y.textures[0] = {"t", c.w, c.h, c.format, c.levels, 7};
    Resource r;
    fx::PackOptions fast;
    fast.level = 1;
    ASSERT_EQ(parseResourceBytes(fx::buildYTD(y, fast), false, r), "");
    std::vector<TexInfo> list;
    ASSERT_EQ(safe([&] { list = parseYTD(r); }), "");
    DecodedTexture dec;
    ASSERT_EQ(safe([&] { dec = decodeTexture(list.at(0), r, c.max); }), "");
    EXPECT_EQ(dec.level, c.level);
    EXPECT_EQ(chooseLevel(list[0], c.max), c.level);
    ASSERT_EQ(dec.img.w, c.lw);
    ASSERT_EQ(dec.img.h, c.lh);
    // The level's bytes, found with the fixture's own chain layout.
    const auto pixels = fx::texturePixels(y.textures[0]);
    size_t offset = 0;
    for (int l = 0; l < c.level; ++l) offset += size_t(levelSize(c.format, c.w, c.h, l));
    const size_t n = size_t(levelSize(c.format, c.w, c.h, c.level));
    ASSERT_LE(offset + n, pixels.size());
    if (c.format == kFmtA8B8G8R8) {
      // Stored as R, G, B, A: the image is the level byte for byte.
      EXPECT_TRUE(std::equal(dec.img.pix.begin(), dec.img.pix.end(), pixels.begin() + offset));
    } else {
      Image want(c.lw, c.lh);
      decodeInto(want, pixels.data() + offset, n, c.format, c.lw, c.lh);
      EXPECT_EQ(dec.img.pix, want.pix);
    }
  }
}

TEST(DecodeTexture, LargeTextureLevelChoice) {
  // columns: width, height, levels, max, expected level
  struct Case {
    int w, h, levels, max, level;
  } cases[] = {
      {4096, 4096, 13, 512, 3}, {4096, 4096, 13, 256, 4}, {4096, 4096, 13, 1024, 2},
      {16384, 16384, 15, 1, 14}, {4096, 2048, 1, 256, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " " << c.max);
    TexInfo t;
    t.W = c.w, t.H = c.h, t.Levels = c.levels;
    EXPECT_EQ(chooseLevel(t, c.max), c.level);
  }
}

}  // namespace
}  // namespace vesk
