/*
 * Converts between RGBA images and PNG bytes with libspng. Each direction creates its own context,
 * held by a Ctx that frees it on every return, and sets its options before any image data is
 * processed. Both functions clear the output first and fill it after the last library call has
 * succeeded, so an error text always comes with an empty output.
 */
#include "formats/png.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vesk {
namespace {

constexpr int kFastestLevel = 1;   // zlib's fastest level that still compresses
constexpr int kDefaultLevel = -1;  // zlib's default (6)
constexpr int kBitDepth8 = 8;
// Ancillary chunks (text, ICC profiles) are skipped, but a forged length must
// not make the decoder hold hundreds of megabytes for them.
constexpr size_t kMaxChunkSize = 64u << 20;
// Caps what all stored chunks take together, while kMaxChunkSize caps a single one.
constexpr size_t kMaxChunkCache = 64u << 20;

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

}  // namespace

std::string encodePNG(const Image& img, bool fastest, std::vector<uint8_t>& out) {
  out.clear();
  // The encoder is given pix.size() as the length, so it must match the dimensions. The casts keep
  // the product out of int: 30000 x 30000 x 4 is 3.6 billion.
  if (img.w <= 0 || img.h <= 0 || img.pix.size() != size_t(img.w) * size_t(img.h) * 4)
    return "Leeres oder fehlerhaftes Bild";
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return "PNG-Kodierer nicht verfügbar";
  // Makes the encoder collect its output in memory, which spng_get_png_buffer below hands over.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, fastest ? kFastestLevel : kDefaultLevel);
  // The fastest setting also skips the per-row filter search: one fixed filter
  // costs about a third less time for nearly the same size.
  if (fastest) spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
  // Zeroed fields stand for the standard compression and filter methods and no interlacing.
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(img.w);
  ihdr.height = uint32_t(img.h);
  ihdr.bit_depth = kBitDepth8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int err = spng_set_ihdr(ctx.get(), &ihdr);
  if (!err)
    err = spng_encode_image(ctx.get(), img.pix.data(), img.pix.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (err) return std::string("PNG konnte nicht erzeugt werden: ") + spng_strerror(err);
  size_t len = 0;
  // Ownership of the buffer passes to this function, so both paths below release it with
  // std::free.
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf || err) {
    std::free(buf);
    return std::string("PNG konnte nicht erzeugt werden: ") + spng_strerror(err);
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buf);
  out.assign(bytes, bytes + len);
  std::free(buf);
  return "";
}

std::string decodePNG(const uint8_t* data, size_t len, Image& out) {
  out = Image();
  const std::string notPNG = "Kein gültiges PNG";
  if (data == nullptr || len == 0) return notPNG;
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return "PNG-Dekodierer nicht verfügbar";
  spng_set_chunk_limits(ctx.get(), kMaxChunkSize, kMaxChunkCache);
  // Must precede spng_get_ihdr, which then reports an oversized side with the two codes checked
  // below instead of a general error.
  spng_set_image_limits(ctx.get(), kMaxPNGSide, kMaxPNGSide);
  if (spng_set_png_buffer(ctx.get(), data, len)) return notPNG;
  spng_ihdr ihdr{};
  const int herr = spng_get_ihdr(ctx.get(), &ihdr);
  if (herr == SPNG_EUSER_WIDTH || herr == SPNG_EUSER_HEIGHT) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "Das Bild ist zu groß (höchstens %u×%u Pixel)", kMaxPNGSide, kMaxPNGSide);
    return msg;
  }
  if (herr) return notPNG;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return notPNG;
  Image img(int(ihdr.width), int(ihdr.height));
  // img holds width * height * 4 bytes, 24 for a 3 x 2 picture; the decoder must expect exactly
  // that before it writes there.
  if (size != img.pix.size()) return notPNG;
  // Damaged or truncated pixel data fails here, after img may be partly written, which is why out
  // is not the target.
  if (spng_decode_image(ctx.get(), img.pix.data(), img.pix.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return notPNG;
  out = std::move(img);
  return "";
}

}  // namespace vesk
