// Halving large textures: the page layout of the new graphics segment, the
// halving through a texture's own mip chain in any format, the scaled and
// re-encoded single level, and the files that are refused or left alone.
#include "formats/texshrink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures/fixture.h"
#include "formats/texencode.h"
#include "formats/texture.h"

namespace vesk {
namespace {

namespace fx = fixture;

// The page sizes a flags word declares, largest first (the order of the segment).
std::vector<int64_t> pagesOf(uint32_t flags) {
  const int64_t base = int64_t(512) << (flags & 0xF);
  // columns: lowest bit, bits, page size in bases
  const std::tuple<int, int, int64_t> fields[] = {{4, 1, 256}, {5, 2, 128}, {7, 4, 64}, {11, 6, 32}, {17, 7, 16},
                                                  {24, 1, 8},  {25, 1, 4},  {26, 1, 2},  {27, 1, 1}};
  std::vector<int64_t> out;
  for (const auto& [shift, bits, mult] : fields) {
    const uint32_t n = (flags >> shift) & ((1u << bits) - 1);
    for (uint32_t i = 0; i < n; ++i) out.push_back(base * mult);
  }
  return out;
}

TEST(LayoutPages, EveryBlockInsideOnePageAndNoMemoryWasted) {
  const int64_t chain2048 = 5592416;  // 2048² DXT5 with every level: 4 MiB + 1 MiB + ...
  struct Case {
    const char* what;
    std::vector<int64_t> sizes;
    int64_t segment;  // the least the flags can express for these blocks
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"one small block", {100}, 512},
      {"a 2048² chain", {chain2048}, 8 << 20},
      {"three of them", {chain2048, chain2048, chain2048}, 24 << 20},
      {"a 4096² chain", {22369648}, 32 << 20},
      // Pages of 2 MiB, 1 MiB, 512 KiB and 256 KiB hold 23 + 11 + 5 + 2 of these; without the last, 39.
      {"many small ones", std::vector<int64_t>(40, 87400), 3932160},
      // The 2048² chain needs a page of 8 MiB, and the rest fits beside it.
      {"mixed", {chain2048, 1398112, 349552, 87400, 21872, 100}, 8 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t flags = 0;
    int64_t size = 0;
    std::vector<int64_t> at;
    ASSERT_TRUE(layoutPages(c.sizes, 0xA0000000, flags, size, at));
    EXPECT_EQ(size, c.segment);
    EXPECT_EQ(sizeFromFlags(flags), size);
    EXPECT_EQ(flags & 0xF0000000, 0xA0000000u) << "bits 28-31 are kept";
    ASSERT_EQ(at.size(), c.sizes.size());
    // Page boundaries, then: every block 16-byte aligned, inside one page, no two overlapping.
    std::vector<int64_t> starts = {0};
    for (int64_t p : pagesOf(flags)) starts.push_back(starts.back() + p);
    EXPECT_EQ(starts.back(), size);
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (size_t i = 0; i < at.size(); ++i) {
      EXPECT_EQ(at[i] % 16, 0);
      auto page = std::upper_bound(starts.begin(), starts.end(), at[i]) - 1;
      EXPECT_LE(at[i] + c.sizes[i], *(page + 1)) << "block " << i << " crosses its page";
      spans.push_back({at[i], at[i] + c.sizes[i]});
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
  }
}

// The level bytes of a fixture texture, and the same after the first level.
std::vector<uint8_t> tailOf(const fx::TextureSpec& t) {
  std::vector<uint8_t> all = fx::texturePixels(t);
  return std::vector<uint8_t>(all.begin() + levelSize(t.format, t.w, t.h, 0), all.end());
}

struct opened {
  Resource res;
  std::vector<TexInfo> list;
};
opened open(std::span<const uint8_t> bytes) {
  opened o;
  EXPECT_EQ(parseResourceBytes(bytes, false, o.res), "");
  EXPECT_EQ(safe([&] { o.list = parseYTD(o.res); }), "");
  return o;
}
std::vector<uint8_t> chainOf(const opened& o, size_t i) {
  const TexInfo& t = o.list[i];
  int64_t n = 0;
  for (int l = 0; l < std::max(1, t.Levels); ++l) n += levelSize(t, l);
  std::vector<uint8_t> out;
  EXPECT_EQ(safe([&] {
              auto b = o.res.bytesAt(t.dataPtr, n);
              out.assign(b.begin(), b.end());
            }),
            "");
  return out;
}

// Textures with mip levels keep their own next level as the new first one,
// in every format the reader knows; smaller textures stay byte for byte.
TEST(ShrinkYTD, HalvesThroughTheOwnMipChainInAnyFormat) {
  for (uint32_t format : {kFmtDXT5, kFmtDXT1, kFmtBC7, kFmtATI2, kFmtA8R8G8B8, kFmtL8}) {
    SCOPED_TRACE(formatName(format));
    fx::YtdSpec spec;
    spec.textures = {{.name = "gross", .w = 512, .h = 256, .format = format, .seed = 3},
                     {.name = "klein", .w = 128, .h = 128, .format = kFmtDXT5, .seed = 4},
                     {.name = "breit", .w = 1024, .h = 8, .format = format, .levels = 6, .seed = 5}};
    const std::vector<uint8_t> file = fx::buildYTD(spec);
    std::vector<uint8_t> out;
    std::vector<ShrinkTexture> report;
    ASSERT_EQ(shrinkYTD(file, 256, out, report), "");
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].name, "gross");
    EXPECT_EQ(std::tie(report[0].newW, report[0].newH, report[0].newLevels), std::make_tuple(256, 128, 9));
    EXPECT_EQ(std::tie(report[1].newW, report[1].newH, report[1].newLevels), std::make_tuple(512, 4, 5));
    EXPECT_EQ(report[0].skipped + report[1].skipped, "");
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size(), file.size());

    const opened o = open(out);
    ASSERT_EQ(o.list.size(), 3u);
    EXPECT_EQ(std::tie(o.list[0].W, o.list[0].H, o.list[0].Levels), std::make_tuple(256, 128, 9));
    EXPECT_EQ(o.list[0].stride, o.list[0].fmtCode == kFmtA8R8G8B8 ? 1024 : o.list[0].fmtCode == kFmtL8 ? 256
                                : isBlockFormat(format) * 64);
    EXPECT_EQ(chainOf(o, 0), tailOf(spec.textures[0]));
    EXPECT_EQ(chainOf(o, 1), fx::texturePixels(spec.textures[1]));
    EXPECT_EQ(chainOf(o, 2), tailOf(spec.textures[2]));
    // The graphics segment is as small as its pages allow; the system segment is unchanged.
    uint32_t gfxFlags = 0;
    std::memcpy(&gfxFlags, out.data() + 12, 4);
    EXPECT_EQ(int64_t(o.res.Gfx.size()), sizeFromFlags(gfxFlags));
    EXPECT_LT(o.res.Gfx.size(), open(file).res.Gfx.size());
    EXPECT_EQ(std::memcmp(out.data(), file.data(), 12), 0);
  }
}

// A texture of one level is scaled down with the mip filter and encoded
// again; a format the encoder cannot write is left with its reason.
TEST(ShrinkYTD, SingleLevelsAreScaledAndEncodedWhereTheEncoderCan) {
  fx::YtdSpec spec;
  spec.textures = {{.name = "argb", .w = 64, .h = 32, .format = kFmtA8R8G8B8, .levels = 1, .seed = 1},
                   {.name = "dxt1", .w = 64, .h = 64, .format = kFmtDXT1, .levels = 1, .seed = 2},
                   {.name = "bc7", .w = 64, .h = 64, .format = kFmtBC7, .levels = 1, .seed = 3}};
  const std::vector<uint8_t> file = fx::buildYTD(spec);
  const opened before = open(file);
  std::vector<uint8_t> out;
  std::vector<ShrinkTexture> report;
  ASSERT_EQ(shrinkYTD(file, 32, out, report), "");
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[2].skipped, "Das Format BC7 ohne Mip-Stufen kann noch nicht neu geschrieben werden");
  EXPECT_EQ(report[2].newW, 0);
  const opened after = open(out);
  // Lossless: exactly the mip filter's image of the old pixels.
  Image want;
  ASSERT_EQ(safe([&] { want = downMip(decodeTexture(before.list[0], before.res, 0).img); }), "");
  DecodedTexture got;
  ASSERT_EQ(safe([&] { got = decodeTexture(after.list[0], after.res, 0); }), "");
  EXPECT_EQ(std::tie(got.img.w, got.img.h), std::make_tuple(32, 16));
  EXPECT_EQ(got.img.pix, want.pix);
  EXPECT_EQ(after.list[0].Levels, 1);
  // DXT1: the encoder's bytes of the filtered image.
  Image half;
  ASSERT_EQ(safe([&] { half = downMip(decodeTexture(before.list[1], before.res, 0).img); }), "");
  std::vector<uint8_t> encoded(size_t(levelSize(kFmtDXT1, 32, 32, 0)));
  ASSERT_TRUE(encodeLevel(half, kFmtDXT1, encoded));
  EXPECT_EQ(chainOf(after, 1), encoded);
  // BC7 as it was.
  EXPECT_EQ(std::tie(after.list[2].W, after.list[2].Levels), std::make_tuple(64, 1));
  EXPECT_EQ(chainOf(after, 2), chainOf(before, 2));

  // Only unwritable textures above the size: nothing to write.
  fx::YtdSpec only;
  only.textures = {spec.textures[2]};
  ASSERT_EQ(shrinkYTD(fx::buildYTD(only), 32, out, report), "");
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(report.size(), 1u);
  EXPECT_FALSE(report[0].skipped.empty());
  // Nothing above the size: nothing to report either.
  ASSERT_EQ(shrinkYTD(file, 64, out, report), "");
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(report.empty());
}

// Files whose graphics segment holds more than the chains, or chains that
// overlap, are not laid out anew; damaged files give the reader's message.
TEST(ShrinkYTD, RefusesWhatItCannotLayOutSafely) {
  fx::YtdSpec spec;
  spec.textures = {{.name = "a", .w = 64, .h = 64, .seed = 1}, {.name = "b", .w = 64, .h = 64, .seed = 2}};
  fx::Segments junk = fx::layoutYTD(spec);
  junk.gfx.resize(junk.gfx.size() + 64, 0);
  junk.gfx.back() = 0x42;
  fx::Segments shared = fx::layoutYTD(spec);
  shared.put64(shared.at.texture[1] + 0x70, shared.at.textureData[0] + 16);
  std::vector<uint8_t> cut = fx::buildYTD(spec);
  cut.resize(cut.size() / 2);
  // columns: what, file, error
  const std::tuple<const char*, std::vector<uint8_t>, std::string> cases[] = {
      {"data beside the chains", fx::packRSC7(junk),
       "Im Grafikteil liegen Daten außerhalb der Texturen; die Datei wird nicht verändert."},
      {"overlapping chains", fx::packRSC7(shared),
       "Die Pixeldaten der Texturen überschneiden sich; die Datei wird nicht verändert."},
      {"cut file", cut, ""},
  };
  for (const auto& [what, file, err] : cases) {
    SCOPED_TRACE(what);
    std::vector<uint8_t> out;
    std::vector<ShrinkTexture> report;
    const std::string got = shrinkYTD(file, 32, out, report);
    if (err.empty()) EXPECT_NE(got, "");
    else EXPECT_EQ(got, err);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace vesk
