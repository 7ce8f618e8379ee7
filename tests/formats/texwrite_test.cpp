// Writing an image back into a texture dictionary: round trips per writable
// format, the refusals that leave no bytes behind, and a verification that
// catches a file whose write damaged its own records.
#include "formats/texwrite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "fixtures/fixture.h"
#include "formats/texencode.h"
#include "formats/texture.h"

namespace vesk {
namespace {

namespace fx = fixture;

// Smooth ramps with a varying alpha, the kind of content a clothing texture has.
Image ramps(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = uint8_t(255 - x * 255 / (w - 1));
      p[3] = uint8_t(128 + y * 127 / (h - 1));
    }
  return img;
}

Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Image img(w, h);
  for (int i = 0; i < w * h; ++i) {
    img.pix[size_t(i) * 4] = r;
    img.pix[size_t(i) * 4 + 1] = g;
    img.pix[size_t(i) * 4 + 2] = b;
    img.pix[size_t(i) * 4 + 3] = a;
  }
  return img;
}

struct Parsed {
  Resource res;
  std::vector<TexInfo> list;
};

Parsed parse(const std::vector<uint8_t>& bytes) {
  Parsed p;
  EXPECT_EQ(parseResourceBytes(bytes, false, p.res), "");
  EXPECT_EQ(safe([&] { p.list = parseYTD(p.res); }), "");
  return p;
}

TEST(PatchYTD, EveryLevelHoldsTheEncodedImageAndDecodesNearTheInput) {
  // Columns: format, stored levels, largest channel error of level 0 against
  // the input (0 for the lossless formats), alpha forced to 255.
  struct Case {
    uint32_t format;
    int levels;
    int maxErr;
    bool opaque;
  };
  const Case cases[] = {
      {kFmtA8R8G8B8, -1, 0, false}, {kFmtA8B8G8R8, -1, 0, false}, {kFmtX8R8G8B8, -1, 0, true},
      {kFmtDXT1, -1, 40, false},    {kFmtDXT5, -1, 24, false},    {kFmtDXT5, 0, 24, false},
      {kFmtDXT1, 3, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(formatName(c.format) + " levels " + std::to_string(c.levels));
    fx::YtdSpec spec;
    spec.textures = {fx::TextureSpec{"vorher", 32, 16, kFmtDXT5, -1, 3},
                     fx::TextureSpec{"ziel", 64, 32, c.format, c.levels, 7}};
    const auto file = fx::buildYTD(spec);
    const Image img = ramps(64, 32);
    std::vector<uint8_t> out;
    ASSERT_EQ(patchYTD(file, 1, img, out), "");
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 16, out.begin())) << "header changed";

    Parsed before = parse(file), after = parse(out);
    ASSERT_EQ(after.list.size(), 2u);
    // The other texture keeps its pixels.
    const TexInfo& other = after.list[0];
    int64_t otherBytes = 0;
    for (int l = 0; l < std::max(1, other.Levels); ++l) otherBytes += levelSize(other, l);
    auto a = before.res.bytesAt(before.list[0].dataPtr, otherBytes);
    auto b = after.res.bytesAt(other.dataPtr, otherBytes);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));

    // Each level is the encoder's output for the image reduced that often.
    const TexInfo& t = after.list[1];
    Image cur = img;
    uint64_t at = t.dataPtr;
    for (int l = 0; l < std::max(1, t.Levels); ++l) {
      if (l > 0) cur = downMip(cur);
      std::vector<uint8_t> want(size_t(levelSize(t, l)));
      ASSERT_TRUE(encodeLevel(cur, c.format, want));
      auto got = after.res.bytesAt(at, int64_t(want.size()));
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "level " << l;
      at += want.size();
    }

    DecodedTexture dec;
    ASSERT_EQ(safe([&] { dec = decodeTexture(t, after.res, 0); }), "");
    ASSERT_EQ(dec.img.w, 64);
    ASSERT_EQ(dec.img.h, 32);
    int worst = 0;
    for (size_t i = 0; i < img.pix.size(); ++i) {
      const bool alpha = i % 4 == 3;
      const int want = alpha && c.opaque ? 255 : img.pix[i];
      if (alpha && c.format == kFmtDXT1) continue;  // DXT1 keeps only A >= 128 as opaque
      worst = std::max(worst, std::abs(int(dec.img.pix[i]) - want));
    }
    EXPECT_LE(worst, c.maxErr);
  }
}

TEST(PatchYTD, RefusalsNameTheProblemAndGiveNoBytes) {
  // Columns: texture format, image width, image height, index, expected message.
  struct Case {
    uint32_t format;
    int w, h, index;
    std::string msg;
  };
  const std::string later = " kann noch nicht zurückgeschrieben werden. Exportiere die Textur als PNG.";
  const Case cases[] = {
      {kFmtDXT3, 16, 16, 0, "Das Texturformat DXT3" + later},
      {kFmtATI1, 16, 16, 0, "Das Texturformat " + formatName(kFmtATI1) + later},
      {kFmtATI2, 16, 16, 0, "Das Texturformat " + formatName(kFmtATI2) + later},
      {kFmtBC7, 16, 16, 0, "Das Texturformat " + formatName(kFmtBC7) + later},
      {kFmtA1R5G5B5, 16, 16, 0, "Das Texturformat " + formatName(kFmtA1R5G5B5) + later},
      {kFmtA8, 16, 16, 0, "Das Texturformat " + formatName(kFmtA8) + later},
      {kFmtL8, 16, 16, 0, "Das Texturformat " + formatName(kFmtL8) + later},
      {kFmtDXT5, 16, 8, 0, "Die Bildgröße (16×8) passt nicht zur Textur (16×16)."},
      {kFmtDXT5, 16, 16, 1, "Textur nicht vorhanden"},
      {kFmtDXT5, 16, 16, -1, "Textur nicht vorhanden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    fx::YtdSpec spec;
    spec.textures = {fx::TextureSpec{"t", 16, 16, c.format}};
    std::vector<uint8_t> out;
    EXPECT_EQ(patchYTD(fx::buildYTD(spec), c.index, ramps(c.w, c.h), out), c.msg);
    EXPECT_TRUE(out.empty());
  }
  std::vector<uint8_t> out;
  const std::vector<uint8_t> junk = {'n', 'i', 'c', 'h', 't', 's'};
  EXPECT_NE(patchYTD(junk, 0, ramps(4, 4), out), "");
  EXPECT_TRUE(out.empty());
}

// A dictionary whose second texture's pixel chain lies over that texture's
// own record: writing the pixels overwrites the record, so the written file
// no longer lists the texture it was asked to change.
std::vector<uint8_t> selfOverlapping() {
  fx::YtdSpec spec;
  spec.textures = {fx::TextureSpec{"gut", 8, 8, kFmtA8R8G8B8, 1, 1}, fx::TextureSpec{"kaputt", 8, 8, kFmtA8R8G8B8, 1, 2}};
  fx::Segments seg = fx::layoutYTD(spec);
  const uint64_t rec = seg.at.texture[1];
  // The chain (8 x 8 x 4 bytes) must fit in the system segment.
  const std::vector<uint8_t> room(256, 0);
  seg.putBytes(rec + 0x80, room);
  seg.put64(rec + kTexDataAt, rec);
  return fx::packRSC7(seg);
}

TEST(PatchYTD, AFileThatNoLongerReadsBackIsRefused) {
  const auto file = selfOverlapping();
  Parsed p = parse(file);
  ASSERT_EQ(p.list.size(), 2u);
  std::vector<uint8_t> out;
  const std::string err = patchYTD(file, 1, solid(8, 8, 255, 255, 255, 255), out);
  EXPECT_EQ(err.rfind("Prüfung fehlgeschlagen", 0), 0u) << err;
  EXPECT_TRUE(out.empty());
  // The healthy texture of the same file still writes.
  EXPECT_EQ(patchYTD(file, 0, solid(8, 8, 1, 2, 3, 4), out), "");
}

// Records whose chains overlap (the same pointer, or one shifted into the
// other's pixels) are refused for both textures; the pointers of separate
// chains right next to each other are not.
TEST(PatchYTD, TexturesSharingPixelsAreRefused) {
  // Columns: byte offset of texture 1's chain from texture 0's, refused.
  const std::pair<int64_t, bool> cases[] = {{0, true}, {4, true}, {8 * 8 * 4 - 1, true}, {8 * 8 * 4, false}};
  for (const auto& [shift, refused] : cases) {
    SCOPED_TRACE(shift);
    fx::YtdSpec spec;
    spec.textures = {fx::TextureSpec{"a", 8, 8, kFmtA8R8G8B8, 1, 1}, fx::TextureSpec{"b", 8, 8, kFmtA8R8G8B8, 1, 2}};
    fx::Segments seg = fx::layoutYTD(spec);
    seg.put64(seg.at.texture[1] + kTexDataAt, seg.at.textureData[0] + uint64_t(shift));
    seg.putBytes(seg.at.textureData[0] + 8 * 8 * 4, std::vector<uint8_t>(8 * 8 * 4, 9));
    const auto file = fx::packRSC7(seg);
    for (int t = 0; t < 2; ++t) {
      std::vector<uint8_t> out;
      const std::string err = patchYTD(file, t, ramps(8, 8), out);
      if (refused) {
        EXPECT_EQ(err, "Die Textur teilt ihre Pixeldaten mit einer anderen Textur und kann nicht zurückgeschrieben werden.");
        EXPECT_TRUE(out.empty());
      } else {
        EXPECT_EQ(err, "");
      }
    }
  }
}

TEST(PatchYTD, VerifyComparesLosslessPixels) {
  fx::YtdSpec spec;
  spec.textures = {fx::TextureSpec{"t", 8, 8, kFmtA8R8G8B8, 1}};
  const auto file = fx::buildYTD(spec);
  const Image img = ramps(8, 8);
  std::vector<uint8_t> out;
  ASSERT_EQ(patchYTD(file, 0, img, out), "");
  EXPECT_EQ(verifyPatch(out, 0, img), "");
  Image other = img;
  other.pix[5] ^= 1;
  EXPECT_EQ(verifyPatch(out, 0, other), "Prüfung fehlgeschlagen: Pixel stimmen nicht überein");
  EXPECT_EQ(verifyPatch(out, 0, ramps(8, 4)), "Prüfung fehlgeschlagen: Textur nicht lesbar");
  EXPECT_EQ(verifyPatch(out, 3, img), "Prüfung fehlgeschlagen");
  std::vector<uint8_t> cut(out.begin(), out.begin() + out.size() / 2);
  EXPECT_EQ(verifyPatch(cut, 0, img).rfind("Prüfung fehlgeschlagen: ", 0), 0u);
}

// With the prints of the original, every other texture must come back as it
// was: its record and every byte of its chain.
TEST(PatchYTD, VerifyComparesTheOtherTextures) {
  fx::YtdSpec spec;
  spec.textures = {fx::TextureSpec{"t", 8, 8, kFmtA8R8G8B8, 1, 1}, fx::TextureSpec{"u", 4, 4, kFmtA8R8G8B8, 1, 2}};
  const auto file = fx::buildYTD(spec);
  const Image img = ramps(8, 8);
  std::vector<uint8_t> out;
  ASSERT_EQ(patchYTD(file, 0, img, out), "");
  Parsed orig = parse(file);
  const auto prints = texturePrints(orig.res, orig.list, 0);
  EXPECT_EQ(verifyPatch(out, 0, img, &prints), "");
  // Columns: what differs in the original's prints.
  const std::pair<const char*, std::function<void(std::vector<TexturePrint>&)>> changes[] = {
      {"pixels of texture 1", [](auto& p) { p[1].hash ^= 1; }},
      {"name of texture 1", [](auto& p) { p[1].info.Name = "v"; }},
      {"record of texture 0", [](auto& p) { p[0].info.dataPtr += 4; }},
      {"one texture less", [](auto& p) { p.pop_back(); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    auto p = prints;
    change(p);
    EXPECT_EQ(verifyPatch(out, 0, img, &p), "Prüfung fehlgeschlagen: andere Texturen wurden verändert");
  }
}

}  // namespace
}  // namespace vesk
