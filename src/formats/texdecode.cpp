/*
 * Turns the raw bytes of one mip level into RGBA pixels. decodeInto sizes the image and picks a
 * routine by format code: decodeBlocks walks 4×4 blocks and decodePixels walks single pixels, each
 * taking its converter as a template argument. Both read through fetch when data may be short, so
 * the converters can assume a full block or pixel. decodeDXTColor and decodeBC4Block are the
 * shared building blocks from which the DXT and ATI decoders are assembled.
 */
#include "formats/texdecode.h"

#include <algorithm>
#include <cstring>

#include "formats/bc7.h"
#include "formats/ytd.h"

namespace vesk {
namespace {

constexpr int kBlockDim = 4;
constexpr int kBlockPixels = 16;

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The n bytes at off when they all lie inside len; otherwise the available part
// copied into tmp (n bytes) with the missing tail zeroed.
inline const uint8_t* fetch(const uint8_t* bytes, size_t len, size_t off, size_t n, uint8_t* tmp) {
  // Full blocks are returned in place without a copy; the result may point into tmp, so it is
  // valid only until the next fetch with the same buffer.
  if (off + n <= len) return bytes + off;
  std::memset(tmp, 0, n);
  if (off < len) std::memcpy(tmp, bytes + off, len - off);
  return tmp;
}

// One decoded block: 16 RGBA pixels from the block's bytes.
using BlockDecoder = void (*)(const uint8_t* block, uint8_t out[64]);
using PixelConverter = void (*)(const uint8_t* src, uint8_t* dst);

void decodeDXT1(const uint8_t* b, uint8_t out[64]) { decodeDXTColor(b, out, true); }

void decodeDXT3(const uint8_t* b, uint8_t out[64]) {
  // The first 8 bytes hold alpha and the last 8 colour. The colour step writes 255 into each alpha
  // byte, so the real alpha must be stored after it.
  decodeDXTColor(b + 8, out, false);
  // Explicit 4-bit alpha: byte k/2, low nibble for even k, high nibble for odd k.
  for (int k = 0; k < kBlockPixels; ++k) {
    const uint8_t nib = (b[k >> 1] >> ((k & 1) * 4)) & 0xF;
    // Multiplying by 17 repeats the nibble and spans the full range: 0x8 becomes 0x88 (136), 0xF
    // becomes 255.
    out[4 * k + 3] = uint8_t(nib * 17);
  }
}

void decodeDXT5(const uint8_t* b, uint8_t out[64]) {
  // Same order as in decodeDXT3: colour first, because it overwrites alpha with 255.
  decodeDXTColor(b + 8, out, false);
  uint8_t a[16];
  decodeBC4Block(b, a);
  for (int k = 0; k < kBlockPixels; ++k) out[4 * k + 3] = a[k];
}

void decodeATI1(const uint8_t* b, uint8_t out[64]) {
  uint8_t v[16];
  decodeBC4Block(b, v);
  for (int k = 0; k < kBlockPixels; ++k) {
    out[4 * k] = out[4 * k + 1] = out[4 * k + 2] = v[k];
    out[4 * k + 3] = 255;
  }
}

// Two channels (typically a normal map's X and Y); no Z is reconstructed.
void decodeATI2(const uint8_t* b, uint8_t out[64]) {
  uint8_t r[16], g[16];
  decodeBC4Block(b, r);
  decodeBC4Block(b + 8, g);
  for (int k = 0; k < kBlockPixels; ++k) {
    out[4 * k] = r[k];
    out[4 * k + 1] = g[k];
    out[4 * k + 2] = 255;
    out[4 * k + 3] = 255;
  }
}

void decodeBC7(const uint8_t* b, uint8_t out[64]) { bc7Block(b, out); }

// The decoder is a template argument so that it inlines into the block loop.
template <BlockDecoder dec>
void decodeBlocks(Image& img, const uint8_t* bytes, size_t len, int blockSize) {
  const int w = img.w, h = img.h;
  // Rounds up to whole blocks: a width of 5 gives (5 + 3) / 4 = 2, the second block supplying one
  // column.
  const int bw = std::max(1, (w + 3) / kBlockDim);
  const int bh = std::max(1, (h + 3) / kBlockDim);
  const size_t rowBytes = size_t(w) * 4;
  // Fixed buffers on the stack: nothing is allocated per block.
  uint8_t px[kBlockPixels * 4];
  uint8_t tmp[16];
  for (int by = 0; by < bh; ++by) {
    const int y0 = by * kBlockDim;
    const int rows = std::min(kBlockDim, h - y0);
    for (int bx = 0; bx < bw; ++bx) {
      // The size_t cast comes first so that the whole product is computed in size_t rather than
      // int.
      const size_t off = (size_t(by) * bw + bx) * blockSize;
      // A wholly missing block decodes from zero bytes, and the result depends on the format: DXT1
      // gives opaque black, DXT5 transparent black.
      dec(fetch(bytes, len, off, blockSize, tmp), px);
      const int x0 = bx * kBlockDim;
      const int cols = std::min(kBlockDim, w - x0);  // partial edge blocks drop the rest
      uint8_t* dst = img.pix.data() + size_t(y0) * rowBytes + size_t(x0) * 4;
      // px always has rows of 16 bytes (4 pixels × 4), while dst advances by the image's own row
      // length.
      for (int y = 0; y < rows; ++y) std::memcpy(dst + y * rowBytes, px + y * 16, size_t(cols) * 4);
    }
  }
}


// The format name lists channels from the highest bits down, so in little-endian memory the bytes
// run B, G, R, A; hence the swap of 0 and 2.
void pixA8R8G8B8(const uint8_t* s, uint8_t* d) { d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = s[3]; }
void pixX8R8G8B8(const uint8_t* s, uint8_t* d) { d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = 255; }
// From the top: one alpha bit, then five bits each of red, green and blue. 0xFC00 decodes to red
// 255, green 0, blue 0, alpha 255.
void pixA1R5G5B5(const uint8_t* s, uint8_t* d) {
  const uint16_t v = le16(s);
  d[0] = expand5((v >> 10) & 31);
  d[1] = expand5((v >> 5) & 31);
  d[2] = expand5(v & 31);
  d[3] = (v & 0x8000) ? 255 : 0;
}
void pixA8(const uint8_t* s, uint8_t* d) { d[0] = d[1] = d[2] = 255; d[3] = s[0]; }
void pixL8(const uint8_t* s, uint8_t* d) { d[0] = d[1] = d[2] = s[0]; d[3] = 255; }

// Converts pixel by pixel; `conv` turns one source pixel of bpp bytes into RGBA.
template <PixelConverter conv>
void decodePixels(Image& img, const uint8_t* bytes, size_t len, int bpp) {
  const size_t n = size_t(img.w) * size_t(img.h);
  // Splitting the loop keeps the bounds check out of the common path. With 4-byte pixels, n = 4
  // and len = 10, two pixels convert directly, the third gets two real bytes plus zeros, the
  // fourth only zeros.
  const size_t whole = std::min(n, len / size_t(bpp));
  uint8_t* dst = img.pix.data();
  for (size_t i = 0; i < whole; ++i) conv(bytes + i * bpp, dst + i * 4);
  uint8_t tmp[4];
  for (size_t i = whole; i < n; ++i) conv(fetch(bytes, len, i * bpp, bpp, tmp), dst + i * 4);
}

}  // namespace

void decodeDXTColor(const uint8_t block[8], uint8_t out[64], bool allowThreeColour) {
  const uint16_t c0 = le16(block);
  const uint16_t c1 = le16(block + 2);
  uint8_t pal[4][4];
  pal[0][0] = expand5(c0 >> 11);
  pal[0][1] = expand6((c0 >> 5) & 63);
  pal[0][2] = expand5(c0 & 31);
  pal[1][0] = expand5(c1 >> 11);
  pal[1][1] = expand6((c1 >> 5) & 63);
  pal[1][2] = expand5(c1 & 31);
  pal[0][3] = pal[1][3] = pal[2][3] = pal[3][3] = 255;
  // The order of the endpoints is itself the mode switch, so swapping them changes the meaning of
  // indices 2 and 3, not just their order.
  if (allowThreeColour && c0 <= c1) {
    for (int c = 0; c < 3; ++c) {
      pal[2][c] = uint8_t((pal[0][c] + pal[1][c]) / 2);
      pal[3][c] = 0;
    }
    pal[3][3] = 0;  // transparent black
  } else {
    for (int c = 0; c < 3; ++c) {
      // Endpoints (255,0,0) and (0,0,255) give (170,0,85) here and (85,0,170) for entry 3.
      pal[2][c] = uint8_t((2 * pal[0][c] + pal[1][c]) / 3);
      pal[3][c] = uint8_t((pal[0][c] + 2 * pal[1][c]) / 3);
    }
  }
  const uint32_t idx = le32(block + 4);
  for (int k = 0; k < kBlockPixels; ++k) std::memcpy(out + 4 * k, pal[(idx >> (2 * k)) & 3], 4);
}

void decodeBC4Block(const uint8_t block[8], uint8_t out[16]) {
  const int a0 = block[0], a1 = block[1];
  uint8_t pal[8];
  pal[0] = uint8_t(a0);
  pal[1] = uint8_t(a1);
  // Endpoint order selects the palette. 200 and 60 give 180, 160, 140, 120, 100, 80 between them;
  // 60 and 200 give 88, 116, 144, 172 and then fixed 0 and 255.
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) pal[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (int i = 1; i <= 4; ++i) pal[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
    pal[6] = 0;
    pal[7] = 255;
  }
  // Bytes 2 to 7 form one 48-bit little-endian number, because 3-bit indices cross byte borders:
  // pixel 5 uses bits 15 to 17.
  uint64_t idx = 0;
  for (int i = 7; i >= 2; --i) idx = (idx << 8) | block[i];
  for (int k = 0; k < kBlockPixels; ++k) out[k] = pal[(idx >> (3 * k)) & 7];
}

void decodeInto(Image& img, const uint8_t* bytes, size_t len, uint32_t format, int w, int h) {
  if (w <= 0 || h <= 0) {
    img = Image();
    return;
  }
  // An image that already has the right size keeps its buffer, so repeated calls can reuse it.
  if (img.w != w || img.h != h || img.pix.size() != size_t(w) * size_t(h) * 4) img = Image(w, h);
  // With len 0, no path below reads through the null pointer; known formats decode as if the level
  // were all zero bytes.
  if (bytes == nullptr) len = 0;

  switch (format) {
    case kFmtDXT1: return decodeBlocks<decodeDXT1>(img, bytes, len, 8);
    case kFmtDXT3: return decodeBlocks<decodeDXT3>(img, bytes, len, 16);
    case kFmtDXT5: return decodeBlocks<decodeDXT5>(img, bytes, len, 16);
    case kFmtATI1: return decodeBlocks<decodeATI1>(img, bytes, len, 8);
    case kFmtATI2: return decodeBlocks<decodeATI2>(img, bytes, len, 16);
    case kFmtBC7:
    case kFmtBC7s: return decodeBlocks<decodeBC7>(img, bytes, len, kBC7BlockSize);
    case kFmtA8R8G8B8: return decodePixels<pixA8R8G8B8>(img, bytes, len, 4);
    case kFmtX8R8G8B8: return decodePixels<pixX8R8G8B8>(img, bytes, len, 4);
    case kFmtA1R5G5B5: return decodePixels<pixA1R5G5B5>(img, bytes, len, 2);
    case kFmtA8: return decodePixels<pixA8>(img, bytes, len, 1);
    case kFmtL8: return decodePixels<pixL8>(img, bytes, len, 1);
    case kFmtA8B8G8R8: {
      // Already R, G, B, A: one copy of the whole level.
      const size_t n = img.pix.size();
      const size_t have = std::min(n, len);
      if (have) std::memcpy(img.pix.data(), bytes, have);
      // A reused image may still hold earlier pixels, so the part without source bytes has to be
      // cleared.
      std::memset(img.pix.data() + have, 0, n - have);
      return;
    }
    default: return;  // not a texture format this program knows
  }
}

}  // namespace vesk
