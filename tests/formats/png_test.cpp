/*
 * Checks PNG encoding and decoding from both ends. Generated pixel images go through encodePNG and
 * back through decodePNG. Rows in other colour types are written with libspng itself, so the
 * decoder meets input that encodePNG did not make. Both functions report through a returned
 * string, where empty means success, and the tests also check what is left in the output after a
 * failure.
 */
#include "formats/png.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;
using RGBA = std::array<int, 4>;

// Fills the raw bytes with a fixed sequence, so alpha varies as much as the colours and a lost or
// swapped channel shows up. Byte 1 is 7919 >> 3 = 989, stored as 221 after the cut to 8 bits.
Image patternImage(int w, int h) {
  Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t((i * 7919) >> 3);
  return img;
}

TEST(PNG, EncodeDecodeRoundTrip) {
  // Columns: width, height.
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {64, 33}, {1, 200}};
  for (auto [w, h] : sizes) {
    for (bool fastest : {true, false}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << (fastest ? " fastest" : " default"));
      const Image img = patternImage(w, h);
      Bytes png;
      ASSERT_EQ(encodePNG(img, fastest, png), "");
      // Must stop the test on failure, because the next line reads eight bytes from the start of
      // the buffer.
      ASSERT_GT(png.size(), 8u);
      EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
      Image back;
      ASSERT_EQ(decodePNG(png.data(), png.size(), back), "");
      EXPECT_EQ(back.w, w);
      EXPECT_EQ(back.h, h);
      // Compression is lossless at both speed settings, so the pixels must match exactly.
      EXPECT_EQ(back.pix, img.pix);
    }
  }
}

TEST(PNG, EncodeRefusesAnEmptyImage) {
  // Starts with content so that the last check proves a refused encode clears the buffer and does
  // not merely leave it untouched.
  Bytes png = {1, 2, 3};
  EXPECT_NE(encodePNG(Image(), true, png), "");
  EXPECT_TRUE(png.empty());
}

// A PNG written with the library directly, in a colour type the program itself
// never writes.
struct RawPNG {
  uint8_t colorType;
  uint8_t bitDepth;
  int w;
  Bytes rows;                       // filtered-free image data in PNG layout
  std::vector<RGBA> palette{};      // PLTE entries (RGB used) for colour type 3
  std::vector<uint8_t> trnsAlpha{}; // tRNS alphas of palette entries
  // -1 means no key. Only the first entry decides whether a key is written; negative values in the
  // others become 0.
  std::array<int, 3> trnsKey{-1, -1, -1};  // tRNS colour key for grey (first) or RGB
};

// Encodes a single row and returns the finished file. Errors from the library are recorded as test
// failures, but the function still runs on to the end.
Bytes writeRaw(const RawPNG& r) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Makes the library collect the output in memory; spng_get_png_buffer below depends on it.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(r.w);
  ihdr.height = 1;
  ihdr.bit_depth = r.bitDepth;
  ihdr.color_type = r.colorType;
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  // The palette is set before the transparency data, the order in which PNG requires the two
  // chunks.
  if (!r.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = uint32_t(r.palette.size());
    for (size_t i = 0; i < r.palette.size(); ++i) {
      plte.entries[i].red = uint8_t(r.palette[i][0]);
      plte.entries[i].green = uint8_t(r.palette[i][1]);
      plte.entries[i].blue = uint8_t(r.palette[i][2]);
    }
    EXPECT_EQ(spng_set_plte(ctx, &plte), 0);
  }
  // One structure carries both kinds of transparency, and the colour type decides which fields
  // count: the alpha list for palettes, gray for grey images, red, green and blue for RGB. That is
  // why the first key entry can be stored in both gray and red.
  if (!r.trnsAlpha.empty() || r.trnsKey[0] >= 0) {
    spng_trns trns{};
    trns.n_type3_entries = uint32_t(r.trnsAlpha.size());
    for (size_t i = 0; i < r.trnsAlpha.size(); ++i) trns.type3_alpha[i] = r.trnsAlpha[i];
    trns.gray = uint16_t(std::max(0, r.trnsKey[0]));
    trns.red = uint16_t(std::max(0, r.trnsKey[0]));
    trns.green = uint16_t(std::max(0, r.trnsKey[1]));
    trns.blue = uint16_t(std::max(0, r.trnsKey[2]));
    EXPECT_EQ(spng_set_trns(ctx, &trns), 0);
  }
  EXPECT_EQ(spng_encode_image(ctx, r.rows.data(), r.rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  Bytes out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  // The buffer belongs to the caller once fetched, so it is released here, after its bytes were
  // copied.
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

TEST(PNG, DecodesEveryColourTypeToRGBA8) {
  // Columns: name, raw PNG, expected pixels of its single row.
  struct Case {
    const char* name;
    RawPNG raw;
    std::vector<RGBA> expect;
  };
  // The key case makes grey 7 transparent and leaves grey 8 opaque. Each 16-bit sample has two
  // equal bytes, so 0xABAB gives 0xAB whichever byte comes first. The palette case lists one alpha
  // for two colours: index 0 gets 40, and index 1 falls back to 255.
  const Case cases[] = {
      {"grey 8-bit", {SPNG_COLOR_TYPE_GRAYSCALE, 8, 2, {0, 200}}, {{0, 0, 0, 255}, {200, 200, 200, 255}}},
      {"grey with alpha", {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 1, {90, 30}}, {{90, 90, 90, 30}}},
      {"grey 8-bit with a colour key", {SPNG_COLOR_TYPE_GRAYSCALE, 8, 2, {7, 8}, {}, {}, {7, -1, -1}},
       {{7, 7, 7, 0}, {8, 8, 8, 255}}},
      {"RGB 8-bit", {SPNG_COLOR_TYPE_TRUECOLOR, 8, 1, {1, 2, 3}}, {{1, 2, 3, 255}}},
      {"RGBA 16-bit reduced to 8 bits", {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 1, {0xAB, 0xAB, 0, 0, 0xFF, 0xFF, 0x12, 0x12}},
       {{0xAB, 0, 255, 0x12}}},
      {"palette with tRNS alphas", {SPNG_COLOR_TYPE_INDEXED, 8, 3, {0, 1, 0}, {{10, 20, 30, 0}, {50, 60, 70, 0}}, {40}},
       {{10, 20, 30, 40}, {50, 60, 70, 255}, {10, 20, 30, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes png = writeRaw(c.raw);
    Image img;
    ASSERT_EQ(decodePNG(png.data(), png.size(), img), "");
    // Guards the loop below, which uses x as an index into the expected pixels.
    ASSERT_EQ(img.w, int(c.expect.size()));
    ASSERT_EQ(img.h, 1);
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* p = img.at(x, 0);
      EXPECT_EQ((RGBA{p[0], p[1], p[2], p[3]}), c.expect[x]) << "pixel " << x;
    }
  }
}

// Every shorter prefix of a valid PNG is refused cleanly. Only cuts after the
// complete compressed pixel data (inside the last data chunk's CRC or the end
// chunk: 4 + 12 bytes) may still give an image, and then the exact one.
TEST(PNG, TruncatedInputFailsCleanly) {
  const Image img = patternImage(9, 7);
  Bytes png;
  ASSERT_EQ(encodePNG(img, false, png), "");
  for (size_t len = 0; len < png.size(); ++len) {
    SCOPED_TRACE(testing::Message() << "length " << len);
    // Copies the prefix into its own buffer, so the bytes after the cut are not simply still there
    // behind it.
    const Bytes cut(png.begin(), png.begin() + len);
    Image out;
    const std::string err = decodePNG(cut.data(), cut.size(), out);
    if (err.empty()) {
      EXPECT_GE(len, png.size() - 16) << "image data was still missing";
      EXPECT_EQ(out.pix, img.pix);
    } else {
      EXPECT_EQ(err, "Kein gültiges PNG");
      // A failed decode must not leave a size or half-filled pixels behind.
      EXPECT_EQ(out.w, 0);
      EXPECT_TRUE(out.pix.empty());
    }
  }
}

TEST(PNG, RefusesOtherDataAndOversizedImages) {
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  Image out;
  EXPECT_EQ(decodePNG(jpeg.data(), jpeg.size(), out), "Kein gültiges PNG");
  EXPECT_EQ(decodePNG(nullptr, 0, out), "Kein gültiges PNG");

  // One pixel wider than the largest texture: refused before decoding.
  Bytes wide;
  // The encoder accepts this width; the limit is applied on decoding. A height of one row keeps
  // the image small.
  ASSERT_EQ(encodePNG(Image(int(kMaxPNGSide) + 1, 1), true, wide), "");
  const std::string err = decodePNG(wide.data(), wide.size(), out);
  EXPECT_NE(err.find("zu groß"), std::string::npos) << err;
  EXPECT_TRUE(out.pix.empty());

  // The other side of the limit: exactly kMaxPNGSide pixels must still load.
  Bytes widest;
  ASSERT_EQ(encodePNG(Image(int(kMaxPNGSide), 1), true, widest), "");
  EXPECT_EQ(decodePNG(widest.data(), widest.size(), out), "");
  EXPECT_EQ(out.w, int(kMaxPNGSide));
}

}  // namespace
}  // namespace vesk
