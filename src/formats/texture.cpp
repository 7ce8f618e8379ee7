#include "formats/texture.h"

#include <algorithm>

#include "formats/texdecode.h"

namespace vesk {

int chooseLevel(const TexInfo& t, int max) {
  const int levels = std::max(1, t.Levels);
  int level = 0;
  while (max >= 1 && level < levels - 1 && std::max(t.W >> level, t.H >> level) > max) ++level;
  return level;
}

DecodedTexture decodeTexture(const TexInfo& t, const Resource& res, int max) {
  if (t.W < 1 || t.W > kMaxTextureSide || t.H < 1 || t.H > kMaxTextureSide)
    fail("ungültige Texturgröße %dx%d", t.W, t.H);
  if (!isBlockFormat(t.fmtCode) && bytesPerPixel(t.fmtCode) == 0)
    fail("Texturformat %s wird nicht unterstützt", t.Format.c_str());
  DecodedTexture out;
  out.level = chooseLevel(t, max);
  int64_t offset = 0;
  for (int l = 0; l < out.level; ++l) offset += levelSize(t, l);
  const int w = std::max(1, t.W >> out.level);
  const int h = std::max(1, t.H >> out.level);
  const int64_t size = levelSize(t, out.level);
  // The offset is added to the pointer the same way the chain lies in memory; a
  // chain running past the segment fails inside bytesAt.
  const auto bytes = res.bytesAt(t.dataPtr + uint64_t(offset), size);
  out.img = Image(w, h);
  decodeInto(out.img, bytes.data(), bytes.size(), t.fmtCode, w, h);
  return out;
}

}  // namespace vesk
