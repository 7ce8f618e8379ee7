#include "formats/picture.h"

#include <gif_lib.h>
#include <spng.h>

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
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
// Bytes read first: they tell the type, and a PNG's or GIF's declared size.
constexpr size_t kSniffLen = 32;
// Ancillary PNG chunks (text, ICC profiles) are skipped, but the decoder holds
// them while it reads: a forged length or a heap of them must not cost more
// than a real picture's profile and comments.
constexpr size_t kMaxPNGChunk = 64u << 20;
constexpr size_t kMaxPNGChunkCache = 4u << 20;
// Per pixel: the RGBA image; a progressive JPEG also keeps its coefficients
// (two bytes each, one per component and pixel) until the last scan.
constexpr size_t kImageBytesPerPixel = 4;
constexpr size_t kCoefficientBytes = 2;
// A GIF with more frames than this is no picture a person made.
constexpr int kMaxGIFFrames = 4096;

// Widens each byte before shifting, so a top byte of 0x80 or more does not land in an int's sign
// bit. Bytes 00 00 02 80 give 640.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool fits(int w, int h, const PictureLimits& lim) {
  if (w < 1 || h < 1) return false;
  if (lim.exact) return w == lim.maxW && h == lim.maxH;
  return w <= lim.maxW && h <= lim.maxH;
}

// The image's bytes and what the caller needs beside it.
size_t imageCost(int w, int h, const PictureLimits& lim) {
  return size_t(w) * size_t(h) * (kImageBytesPerPixel + lim.extraPerPixel);
}

// The picture's first bytes, read once to tell its type and then handed to
// its decoder again in front of the rest.
class Peeked {
 public:
  explicit Peeked(const PictureReader& read) : read_(read) {
    headLen_ = size_t(std::max<std::ptrdiff_t>(0, readFull(head_, kSniffLen)));
    replay_ = 0;
  }
  const uint8_t* head() const { return head_; }
  size_t headLen() const { return headLen_; }

  // Up to n bytes: the count, 0 at the end, -1 on a read error.
  std::ptrdiff_t read(void* buf, size_t n) {
    if (replay_ < headLen_) {
      const size_t k = std::min(n, headLen_ - replay_);
      std::memcpy(buf, head_ + replay_, k);
      replay_ += k;
      return std::ptrdiff_t(k);
    }
    return failed_ ? -1 : read_(buf, n);
  }
  // Exactly n bytes unless the end or an error comes first: the count, or -1.
  std::ptrdiff_t readFull(void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
      const std::ptrdiff_t k = read(static_cast<uint8_t*>(buf) + got, n - got);
      if (k < 0) {
        failed_ = true;
        return -1;
      }
      if (k == 0) break;
      got += size_t(k);
    }
    return std::ptrdiff_t(got);
  }

 private:
  const PictureReader& read_;
  uint8_t head_[kSniffLen] = {};
  size_t headLen_ = 0;
  size_t replay_ = kSniffLen;  // all of head_ is replayed once it is filled
  bool failed_ = false;
};

void setDeclared(int* dw, int* dh, int w, int h) {
  if (dw) *dw = w;
  if (dh) *dh = h;
}

// ---- PNG ----

int spngRead(spng_ctx*, void* user, void* dst, size_t length) {
  const std::ptrdiff_t got = static_cast<Peeked*>(user)->readFull(dst, length);
  if (got < 0) return SPNG_IO_ERROR;
  return size_t(got) < length ? SPNG_IO_EOF : 0;
}

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

PictureError decodePNGFrom(Peeked& in, const PictureLimits& lim, Image& out, DecodeBudget::Hold& hold, int* dw,
                           int* dh) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return PictureError::Unreadable;
  spng_set_chunk_limits(ctx.get(), kMaxPNGChunk, kMaxPNGChunkCache);
  spng_set_image_limits(ctx.get(), kMaxPNGSide, kMaxPNGSide);
  if (spng_set_png_stream(ctx.get(), spngRead, &in)) return PictureError::Unreadable;
  spng_ihdr ihdr{};
  const int herr = spng_get_ihdr(ctx.get(), &ihdr);
  if (herr == SPNG_EUSER_WIDTH || herr == SPNG_EUSER_HEIGHT) return PictureError::TooLarge;
  if (herr) return PictureError::Unreadable;
  const int w = int(ihdr.width), h = int(ihdr.height);
  setDeclared(dw, dh, w, h);
  if (!fits(w, h, lim)) return PictureError::TooLarge;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return PictureError::Unreadable;
  // The decoder keeps two rows of the widest format (16-bit RGBA) beside the image.
  hold.reserve(imageCost(w, h, lim) + size_t(w) * 16);
  Image img(w, h);
  if (size != img.pix.size()) return PictureError::Unreadable;
  if (spng_decode_image(ctx.get(), img.pix.data(), img.pix.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return PictureError::Unreadable;
  out = std::move(img);
  return PictureError::None;
}

// ---- JPEG ----

// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back into runJPEG.
struct JpegErr {
  // Must stay the first member: jpegFail casts the jpeg_error_mgr pointer back to JpegErr.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void jpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }
// Drops libjpeg's warnings and trace messages, so data it can recover from does not count as a
// failure.
void jpegQuiet(j_common_ptr, int) {}

// A libjpeg source reading a Peeked picture in pieces. At the end of the
// bytes it supplies an end-of-image marker, as libjpeg's own sources do.
struct JpegSource {
  static constexpr size_t kPiece = 64 << 10;
  jpeg_source_mgr pub;
  Peeked* in;
  JOCTET buf[kPiece];
};

void jpegInit(j_decompress_ptr) {}
void jpegTerm(j_decompress_ptr) {}
boolean jpegFill(j_decompress_ptr c) {
  auto* s = reinterpret_cast<JpegSource*>(c->src);
  std::ptrdiff_t n = s->in->read(s->buf, JpegSource::kPiece);
  if (n <= 0) {
    s->buf[0] = 0xFF;
    s->buf[1] = JPEG_EOI;
    n = 2;
  }
  s->pub.next_input_byte = s->buf;
  s->pub.bytes_in_buffer = size_t(n);
  return TRUE;
}
void jpegSkip(j_decompress_ptr c, long count) {
  auto* s = reinterpret_cast<JpegSource*>(c->src);
  while (count > 0 && size_t(count) > s->pub.bytes_in_buffer) {
    count -= long(s->pub.bytes_in_buffer);
    jpegFill(c);
  }
  if (count > 0) {
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= size_t(count);
  }
}

// Reads the header (sizeOnly) or the whole picture into out, from src (a
// prepared source) or from data. Every C++ object it touches lives outside
// this function, so the error jump skips no destructor.
PictureError runJPEG(JpegSource* src, const uint8_t* data, size_t len, bool sizeOnly, const PictureLimits& lim,
                     int& w, int& h, Image& out, DecodeBudget::Hold* hold) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return PictureError::Unreadable;
  }
  jpeg_create_decompress(&cinfo);
  if (src) {
    src->pub.init_source = jpegInit;
    src->pub.fill_input_buffer = jpegFill;
    src->pub.skip_input_data = jpegSkip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = jpegTerm;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo.src = &src->pub;
  } else {
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(len));
  }
  jpeg_read_header(&cinfo, TRUE);
  w = int(cinfo.image_width);
  h = int(cinfo.image_height);
  if (sizeOnly || !fits(w, h, lim)) {
    jpeg_destroy_decompress(&cinfo);
    return sizeOnly ? PictureError::None : PictureError::TooLarge;
  }
  size_t cost = imageCost(w, h, lim);
  if (cinfo.progressive_mode) {
    // The coefficients of the whole picture stay until the last scan; libjpeg
    // may take no more than that (a forged header then fails the decode).
    const size_t coefficients = size_t((w + 15) & ~15) * size_t((h + 15) & ~15) * size_t(cinfo.num_components) *
                                kCoefficientBytes;
    cinfo.mem->max_memory_to_use = long(coefficients + (size_t(1) << 20));
    cost += coefficients;
  }
  hold->reserve(cost);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out.w = int(cinfo.output_width);
  out.h = int(cinfo.output_height);
  out.pix.assign(size_t(out.w) * size_t(out.h) * 4, 255);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pix.data() + size_t(cinfo.output_scanline) * size_t(out.w) * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return PictureError::None;
}

// ---- GIF ----

int gifReadPeeked(GifFileType* g, GifByteType* buf, int n) {
  const std::ptrdiff_t got = static_cast<Peeked*>(g->UserData)->readFull(buf, size_t(n));
  return got < 0 ? 0 : int(got);
}

struct GifMem {
  const uint8_t* data;
  size_t len;
  size_t pos;
};
int gifReadMem(GifFileType* g, GifByteType* buf, int n) {
  auto* s = static_cast<GifMem*>(g->UserData);
  const size_t take = std::min(size_t(n), s->len - s->pos);
  std::memcpy(buf, s->data + s->pos, take);
  s->pos += take;
  return int(take);
}

struct GifCloser {
  GifFileType* g;
  ~GifCloser() {
    int e = 0;
    if (g) DGifCloseFile(g, &e);
  }
};

// Reads the records before the next frame, keeping the transparent colour of
// a graphics control block among them. False at the end or on an error.
bool nextGIFFrame(GifFileType* g, int& transparent) {
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) != GIF_OK) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(g) == GIF_OK;
    if (type != EXTENSION_RECORD_TYPE) return false;
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(g, &code, &ext) != GIF_OK) return false;
    GraphicsControlBlock gcb;
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
      transparent = gcb.TransparentColor;
    while (ext)
      if (DGifGetExtensionNext(g, &ext) != GIF_OK) return false;
  }
}

// Decodes the first frame row by row onto the screen: besides the image, one
// row of the frame is held, never the whole frame.
PictureError decodeGIFFrom(Peeked& in, const PictureLimits& lim, Image& out, DecodeBudget::Hold& hold, int* dw,
                           int* dh) {
  int e = 0;
  GifCloser closer{DGifOpen(&in, gifReadPeeked, &e)};
  GifFileType* g = closer.g;
  if (!g) return PictureError::Unreadable;
  const int sw = g->SWidth, sh = g->SHeight;
  if (sw < 1 || sh < 1) return PictureError::Unreadable;
  setDeclared(dw, dh, sw, sh);
  if (!fits(sw, sh, lim)) return PictureError::TooLarge;
  int transparent = -1;
  if (!nextGIFFrame(g, transparent)) return PictureError::Unreadable;
  const GifImageDesc& d = g->Image;
  if (d.Width < 1 || d.Height < 1) return PictureError::Unreadable;
  if (d.Width > lim.maxW || d.Height > lim.maxH) {
    setDeclared(dw, dh, d.Width, d.Height);
    return PictureError::TooLarge;
  }
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
  if (!map) return PictureError::Unreadable;
  hold.reserve(imageCost(sw, sh, lim) + size_t(d.Width));
  Image img(sw, sh);  // transparent black where the frame does not reach
  std::vector<GifPixelType> row(size_t(d.Width));
  auto paint = [&](int y) {
    const int sy = d.Top + y;
    if (sy < 0 || sy >= img.h) return;
    for (int x = 0; x < d.Width; ++x) {
      const int sx = d.Left + x;
      if (sx < 0 || sx >= img.w) continue;
      const int idx = row[size_t(x)];
      if (idx == transparent || idx >= map->ColorCount) continue;
      uint8_t* p = img.at(sx, sy);
      p[0] = map->Colors[idx].Red;
      p[1] = map->Colors[idx].Green;
      p[2] = map->Colors[idx].Blue;
      p[3] = 255;
    }
  };
  // An interlaced frame delivers its rows in four passes: every eighth from
  // row 0, every eighth from row 4, every fourth from row 2, every second from row 1.
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
    for (int y = start; y < d.Height; y += step) {
      if (DGifGetLine(g, row.data(), d.Width) != GIF_OK) return PictureError::Unreadable;
      paint(y);
    }
  }
  out = std::move(img);
  return PictureError::None;
}

std::mutex& budgetMutex() {
  static std::mutex mu;
  return mu;
}
std::condition_variable budgetFreed;
size_t budgetInUse = 0;  // guarded by budgetMutex()
size_t budgetPeak = 0;

}  // namespace

void DecodeBudget::Hold::reserve(size_t bytes) {
  release();
  std::unique_lock lock(budgetMutex());
  budgetFreed.wait(lock, [&] { return budgetInUse == 0 || budgetInUse + bytes <= kBytes; });
  budgetInUse += bytes;
  budgetPeak = std::max(budgetPeak, budgetInUse);
  bytes_ = bytes;
}

void DecodeBudget::Hold::release() {
  if (bytes_ == 0) return;
  {
    std::lock_guard lock(budgetMutex());
    budgetInUse -= bytes_;
    bytes_ = 0;
  }
  budgetFreed.notify_all();
}

size_t DecodeBudget::inUse() {
  std::lock_guard lock(budgetMutex());
  return budgetInUse;
}

size_t DecodeBudget::peak() {
  std::lock_guard lock(budgetMutex());
  return budgetPeak;
}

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
      if (pw > 0x7fffffff || ph > 0x7fffffff) return false;
      w = int(pw);
      h = int(ph);
      return true;
    }
    case PictureType::JPEG: {
      Image none;
      return runJPEG(nullptr, d, n, true, PictureLimits{}, w, h, none, nullptr) == PictureError::None;
    }
    case PictureType::GIF:
      if (n < kGIFHeaderLen) return false;
      w = d[6] | d[7] << 8;
      h = d[8] | d[9] << 8;
      return true;
    default:
      return false;
  }
}

bool pictureFits(const uint8_t* d, size_t n, int maxSide) {
  int w = 0, h = 0;
  if (!pictureSize(d, n, w, h)) return true;
  if (w > maxSide || h > maxSide) return false;
  if (sniffPicture(d, n) != PictureType::GIF) return true;
  GifMem src{d, n, 0};
  int e = 0;
  GifCloser closer{DGifOpen(&src, gifReadMem, &e)};
  if (!closer.g) return true;
  int transparent = -1;
  for (int frames = 0; nextGIFFrame(closer.g, transparent); ++frames) {
    if (frames == kMaxGIFFrames) return false;
    if (closer.g->Image.Width > maxSide || closer.g->Image.Height > maxSide) return false;
    // The frame's compressed data is passed over, not decoded.
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(closer.g, &codeSize, &block) != GIF_OK) break;
    while (block)
      if (DGifGetCodeNext(closer.g, &block) != GIF_OK) return true;
  }
  return true;
}

PictureError decodePicture(const PictureReader& read, const PictureLimits& lim, Image& out, DecodeBudget::Hold& hold,
                           int* dw, int* dh) {
  out = Image();
  Peeked in(read);
  const PictureType type = sniffPicture(in.head(), in.headLen());
  if (lim.only != PictureType::Unknown && type != lim.only) return PictureError::Unreadable;
  // A PNG or GIF declares its size in its first bytes: one that does not fit
  // is refused before its decoder even starts.
  int hw = 0, hh = 0;
  if (type != PictureType::JPEG && pictureSize(in.head(), in.headLen(), hw, hh)) {
    setDeclared(dw, dh, hw, hh);
    if (hw < 1 || hh < 1) return PictureError::Unreadable;
    if (!fits(hw, hh, lim)) return PictureError::TooLarge;
  }
  PictureError r;
  switch (type) {
    case PictureType::PNG:
      r = decodePNGFrom(in, lim, out, hold, dw, dh);
      break;
    case PictureType::JPEG: {
      auto src = std::make_unique<JpegSource>();
      src->in = &in;
      int w = 0, h = 0;
      Image img;
      r = runJPEG(src.get(), nullptr, 0, false, lim, w, h, img, &hold);
      if (w > 0 && h > 0) setDeclared(dw, dh, w, h);
      if (r == PictureError::None && img.pix.empty()) r = PictureError::Unreadable;
      if (r == PictureError::None) out = std::move(img);
      break;
    }
    case PictureType::GIF:
      r = decodeGIFFrom(in, lim, out, hold, dw, dh);
      break;
    default:
      r = PictureError::Unreadable;
  }
  if (r != PictureError::None) {
    out = Image();
    hold.release();
  }
  return r;
}

PictureError decodePicture(const uint8_t* data, size_t len, int maxSide, Image& out) {
  size_t pos = 0;
  PictureReader read = [&](void* buf, size_t n) {
    const size_t k = std::min(n, len - pos);
    if (k) std::memcpy(buf, data + pos, k);
    pos += k;
    return std::ptrdiff_t(k);
  };
  DecodeBudget::Hold hold;
  PictureLimits lim;
  lim.maxW = lim.maxH = maxSide;
  return decodePicture(read, lim, out, hold);
}

}  // namespace vesk
