#pragma once
// Decoding one texture of a listed dictionary at the mip level that fits a size
// limit; shared by the texture preview, the write-back check and the self-test.
#include <cstddef>  // image.h uses size_t without including it

#include "formats/image.h"
#include "formats/rage.h"
#include "formats/ytd.h"

namespace vesk {

inline constexpr int kMaxTextureSide = 16384;

// A decoded mip level and which level it is.
struct DecodedTexture {
  Image img;      // w x h of the chosen level, RGBA
  int level = 0;  // 0 = full size
};

// Picks the first level whose larger side is at most `max` (the smallest stored
// level when none is; level 0 when max < 1) and decodes it. `res` must hold both
// segments. Aborts with parseError (run inside `safe`): "ungültige Texturgröße
// %dx%d", "Texturformat %s wird nicht unterstützt", or a range failure when the
// mip chain runs past its segment.
DecodedTexture decodeTexture(const TexInfo& t, const Resource& res, int max);

// The level decodeTexture would choose, without decoding (levels walked as max(1, Levels)).
int chooseLevel(const TexInfo& t, int max);

}  // namespace vesk
