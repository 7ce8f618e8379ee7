#pragma once
// Pictures for tests: real PNG, JPEG (baseline or progressive) and GIF files
// made by the image libraries' own encoders, and PNG headers that declare a
// size no picture behind them has.
#include <gif_lib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "formats/png.h"

namespace vesk::testing {

// A w x h PNG of one colour.
inline std::string pngOf(int w, int h, uint8_t r = 10, uint8_t a = 255) {
  Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); i += 4) img.pix[i] = r, img.pix[i + 3] = a;
  std::vector<uint8_t> out;
  encodePNG(img, true, out);
  return std::string(out.begin(), out.end());
}

// The signature and a valid IHDR chunk declaring w x h (8-bit RGBA), then an
// IDAT chunk of three bytes and the end: sixty bytes that claim to be a
// picture of any size.
inline std::string pngDeclaring(uint32_t w, uint32_t h) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
  };
  const std::string ihdr = be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03", 3)) +
         chunk("IEND", "");
}

// A w x h JPEG of one grey; progressive when asked.
inline std::string jpegOf(int w, int h, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(size_t(w) * 3, 200);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// One frame of a GIF: its place on the screen and the colour index of each
// of its pixels (0 red, 1 green, 2 blue, 3 white). A frame without index has
// its descriptor written and no pixel data: the file ends there.
struct GifFrame {
  int left = 0, top = 0, w = 1, h = 1;
  bool interlace = false;
  std::function<int(int x, int y)> index = [](int, int) { return 0; };
};

// A GIF of a sw x sh screen with the given frames; transparent is the colour
// index that shows nothing (-1 for none). Rows of an interlaced frame are
// written in its four passes, as the format stores them.
inline std::string gifOf(int sw, int sh, const std::vector<GifFrame>& frames, int transparent = -1) {
  std::string out;
  auto write = [](GifFileType* g, const GifByteType* data, int n) {
    static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), size_t(n));
    return n;
  };
  int err = 0;
  GifFileType* g = EGifOpen(&out, write, &err);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, sw, sh, 8, 0, map);
  for (const auto& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, f.left, f.top, f.w, f.h, f.interlace, nullptr);
    if (!f.index) break;
    std::vector<GifPixelType> row(size_t(f.w));
    auto put = [&](int y) {
      for (int x = 0; x < f.w; ++x) row[size_t(x)] = GifPixelType(f.index(x, y));
      EGifPutLine(g, row.data(), f.w);
    };
    if (f.interlace) {
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < f.h; y += step[p]) put(y);
    } else {
      for (int y = 0; y < f.h; ++y) put(y);
    }
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

}  // namespace vesk::testing
