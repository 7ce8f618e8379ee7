/*
 * Lists the textures of a parsed dictionary and computes how many bytes each mip level takes.
 * parseYTD copies the record fields into TexInfo without touching the pixels, and bad counts abort
 * through fail instead of a return value. levelSize rests on the two size lookups: block formats
 * are measured in blocks, the rest in pixels.
 */
#include "formats/ytd.h"

#include <algorithm>

namespace vesk {

std::string formatName(uint32_t code) {
  switch (code) {
    case kFmtA8R8G8B8: return "A8R8G8B8";
    case kFmtX8R8G8B8: return "X8R8G8B8";
    case kFmtA1R5G5B5: return "A1R5G5B5";
    case kFmtA8: return "A8";
    case kFmtA8B8G8R8: return "A8B8G8R8";
    case kFmtL8: return "L8";
    case kFmtDXT1: return "DXT1";
    case kFmtDXT3: return "DXT3";
    case kFmtDXT5: return "DXT5";
    case kFmtATI1: return "ATI1 (BC4)";
    case kFmtATI2: return "ATI2 (BC5)";
    case kFmtBC7:
    case kFmtBC7s: return "BC7";
    default: return "unbekannt";
  }
}

int isBlockFormat(uint32_t code) {
  switch (code) {
    case kFmtDXT1:
    case kFmtATI1: return 8;
    case kFmtDXT3:
    case kFmtDXT5:
    case kFmtATI2:
    case kFmtBC7:
    case kFmtBC7s: return 16;
    default: return 0;
  }
}

int bytesPerPixel(uint32_t code) {
  switch (code) {
    case kFmtA8R8G8B8:
    case kFmtX8R8G8B8:
    case kFmtA8B8G8R8: return 4;
    case kFmtA1R5G5B5: return 2;
    case kFmtA8:
    case kFmtL8: return 1;
    default: return 0;
  }
}

// For a 256 x 128 DXT1 texture, level 6 is 4 x 2 pixels and takes one 8-byte block; level 7 is 2 x
// 1 and still takes 8.
int64_t levelSize(uint32_t code, int w, int h, int level) {
  // Shifts of 31 or more would be undefined; every such level is 1 x 1.
  int64_t lw = level >= 31 ? 1 : std::max<int64_t>(1, int64_t(w) >> level);
  int64_t lh = level >= 31 ? 1 : std::max<int64_t>(1, int64_t(h) >> level);
  if (int block = isBlockFormat(code)) {
    // Partial blocks are stored whole, so a 10 x 5 DXT5 level needs 3 x 2 blocks of 16 bytes, 96
    // in total.
    return std::max<int64_t>(1, (lw + 3) / 4) * std::max<int64_t>(1, (lh + 3) / 4) * block;
  }
  return lw * lh * bytesPerPixel(code);
}

int64_t levelSize(const TexInfo& t, int level) { return levelSize(t.fmtCode, t.W, t.H, level); }

std::vector<TexInfo> parseYTD(const Resource& res) {
  const int count = res.u16(kSysBase + kTexDictCountAt);
  if (count > kMaxTextures) fail("unerwartete Anzahl Texturen (%d)", count);
  std::vector<TexInfo> out;
  // Returns before the array pointer is read, so an empty dictionary may hold any value there.
  if (count == 0) return out;
  const uint64_t array = res.u64(kSysBase + kTexDictArrayAt);
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    const uint64_t rec = res.u64(array + 8 * uint64_t(i));
    TexInfo t;
    t.Name = res.cstring(res.u64(rec + kTexNameAt));
    t.W = res.u16(rec + kTexWidthAt);
    t.H = res.u16(rec + kTexHeightAt);
    t.stride = res.u16(rec + kTexStrideAt);
    t.fmtCode = res.u32(rec + kTexFormatAt);
    t.Levels = res.u8(rec + kTexLevelsAt);
    // Only copied here; whether the pixel data fits its segment is not checked while listing.
    t.dataPtr = res.u64(rec + kTexDataAt);
    t.Format = formatName(t.fmtCode);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vesk
