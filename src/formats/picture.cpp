/*
 * Recognises PNG, JPEG and GIF bytes, finds their dimensions and decodes them to RGBA.
 * decodePicture gets the dimensions through pictureSize, checks them against the caller's limit
 * and then picks the decoder by signature. PNG and GIF dimensions sit at fixed offsets, but a
 * JPEG's do not, so runJPEG serves both the size query and the decode. Pixels are built in a local
 * image and moved to the result after success, so a failure leaves it empty.
 */
#include "formats/picture.h"

#include <gif_lib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "formats/png.h"

namespace vesk {
namespace {

// PNG: the 8-byte signature, then the IHDR chunk (length, "IHDR", width,
// height as big-endian 32-bit numbers).
constexpr size_t kPNGWidthAt = 16;
constexpr size_t kPNGHeaderLen = 24;
// GIF: "GIF87a"/"GIF89a", then the logical screen width and height as
// little-endian 16-bit numbers.
constexpr size_t kGIFHeaderLen = 10;

// Widens each byte before shifting, so a top byte of 0x80 or more does not land in an int's sign
// bit. Bytes 00 00 02 80 give 640.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back into decodeJPEG.
struct JpegErr {
  // Must stay the first member: jpegFail casts the jpeg_error_mgr pointer back to JpegErr.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void jpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }
// Drops libjpeg's warnings and trace messages, so data it can recover from does not count as a
// failure.
void jpegQuiet(j_common_ptr, int) {}

// Reads the header (sizeOnly) or the whole picture into out. Every C++ object
// it touches lives outside this function, so the error jump skips no destructor.
bool runJPEG(const uint8_t* data, size_t len, bool sizeOnly, int maxSide, int& w, int& h, Image& out) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  // Returns 0 when set and 1 after jpegFail jumps. It has to come before the first libjpeg call
  // that can fail, or the jump would have no target.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(len));
  jpeg_read_header(&cinfo, TRUE);
  w = int(cinfo.image_width);
  h = int(cinfo.image_height);
  // True here means the header was read, not that out holds pixels; decodePicture tells the two
  // apart by the empty pix.
  if (sizeOnly || w < 1 || h < 1 || w > maxSide || h > maxSide) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  // Four bytes per pixel, matching the layout of out.pix. A source libjpeg cannot convert to this,
  // such as CMYK, ends in jpegFail.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out.w = int(cinfo.output_width);
  out.h = int(cinfo.output_height);
  out.pix.assign(size_t(out.w) * size_t(out.h) * 4, 255);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline itself. At width 100, row 3 starts at byte 3 *
    // 100 * 4 = 1200.
    JSAMPROW row = out.pix.data() + size_t(cinfo.output_scanline) * size_t(out.w) * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct GifSrc {
  const uint8_t* data;
  size_t len;
  size_t pos;
};
int gifRead(GifFileType* g, GifByteType* buf, int n) {
  auto* s = static_cast<GifSrc*>(g->UserData);
  // pos never passes len, so the subtraction cannot wrap. With len 100 and pos 96, a request for
  // 10 bytes yields 4 and the next yields 0, which giflib takes as a failed read.
  size_t take = std::min(size_t(n), s->len - s->pos);
  std::memcpy(buf, s->data + s->pos, take);
  s->pos += take;
  return int(take);
}

PictureError decodeGIF(const uint8_t* data, size_t len, int maxSide, Image& out) {
  GifSrc src{data, len, 0};
  int e = 0;
  GifFileType* g = DGifOpen(&src, gifRead, &e);
  if (!g) return PictureError::Unreadable;
  // Closes the GIF on each return below. frame and map point into memory g owns, so it must stay
  // open until the pixels are copied.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e2 = 0;
      DGifCloseFile(g, &e2);
    }
  } closer{g};
  // DGifOpen has already read the screen size, so this runs before DGifSlurp allocates the frames.
  if (g->SWidth < 1 || g->SHeight < 1) return PictureError::Unreadable;
  if (g->SWidth > maxSide || g->SHeight > maxSide) return PictureError::TooLarge;
  if (DGifSlurp(g) != GIF_OK || g->ImageCount < 1) return PictureError::Unreadable;
  const SavedImage& frame = g->SavedImages[0];
  // A frame's own palette takes precedence over the global one.
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : g->SColorMap;
  if (!map || !frame.RasterBits) return PictureError::Unreadable;
  // -1 matches no palette index, so without a graphics control block no pixel is treated as
  // transparent.
  int transparent = -1;
  GraphicsControlBlock gcb;
  if (DGifSavedExtensionToGCB(g, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
  Image img(g->SWidth, g->SHeight);  // transparent black where the frame does not reach
  const GifImageDesc& d = frame.ImageDesc;
  for (int y = 0; y < d.Height; ++y) {
    int sy = d.Top + y;
    if (sy < 0 || sy >= img.h) continue;
    for (int x = 0; x < d.Width; ++x) {
      int sx = d.Left + x;
      // The frame may overhang the screen: with screen width 10, Left 8 and Width 4, columns 0 and
      // 1 are drawn and 2 and 3 skipped.
      if (sx < 0 || sx >= img.w) continue;
      int idx = frame.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)];
      // An index beyond the palette would read past Colors; such pixels stay transparent.
      if (idx == transparent || idx >= map->ColorCount) continue;
      uint8_t* p = img.at(sx, sy);
      p[0] = map->Colors[idx].Red;
      p[1] = map->Colors[idx].Green;
      p[2] = map->Colors[idx].Blue;
      p[3] = 255;
    }
  }
  out = std::move(img);
  return PictureError::None;
}

}  // namespace

PictureType sniffPicture(const uint8_t* d, size_t n) {
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return PictureType::PNG;
  if (n >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff) return PictureType::JPEG;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return PictureType::GIF;
  return PictureType::Unknown;
}

bool pictureSize(const uint8_t* d, size_t n, int& w, int& h) {
  switch (sniffPicture(d, n)) {
    case PictureType::PNG: {
      if (n < kPNGHeaderLen || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
      uint32_t pw = be32(d + kPNGWidthAt), ph = be32(d + kPNGWidthAt + 4);
      // Larger values would not fit the int results. Zero passes here and is rejected by
      // decodePicture.
      if (pw > 0x7fffffff || ph > 0x7fffffff) return false;
      w = int(pw);
      h = int(ph);
      return true;
    }
    case PictureType::JPEG: {
      Image none;
      return runJPEG(d, n, true, 0, w, h, none);
    }
    case PictureType::GIF:
      if (n < kGIFHeaderLen) return false;
      // Low byte first: 0x40 0x01 gives 64 + 256 = 320.
      w = d[6] | d[7] << 8;
      h = d[8] | d[9] << 8;
      return true;
    default:
      return false;
  }
}

PictureError decodePicture(const uint8_t* d, size_t n, int maxSide, Image& out) {
  out = Image();
  int w = 0, h = 0;
  if (!pictureSize(d, n, w, h) || w < 1 || h < 1) return PictureError::Unreadable;
  if (w > maxSide || h > maxSide) return PictureError::TooLarge;
  switch (sniffPicture(d, n)) {
    case PictureType::PNG:
      if (!decodePNG(d, n, out).empty()) return PictureError::Unreadable;
      return PictureError::None;
    case PictureType::JPEG: {
      // A jump out of runJPEG can leave this partly filled, so it is kept apart from out.
      Image img;
      if (!runJPEG(d, n, false, maxSide, w, h, img) || img.pix.empty()) return PictureError::Unreadable;
      out = std::move(img);
      return PictureError::None;
    }
    case PictureType::GIF:
      return decodeGIF(d, n, maxSide, out);
    default:
      return PictureError::Unreadable;
  }
}

}  // namespace vesk
