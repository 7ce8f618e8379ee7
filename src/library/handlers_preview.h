#pragma once
// The preview routes: an item's mesh in the transfer format and its textures as PNG.
#include <cstdint>
#include <string>

#include "formats/ytd.h"

namespace vesk {

struct LibraryDeps;
class Router;

// GET /api/mesh/{id} and GET /api/tex/{id}/{f}/{t}.
void registerPreview(Router& r, const LibraryDeps& s);

// Largest texture preview decoded for a request with a size limit (`max` of
// 1 or more), in pixels (4096 x 4096, 64 MiB as RGBA). Beyond it such a
// request gets the largest stored level within it.
inline constexpr int64_t kMaxPreviewPixels = int64_t(4096) * 4096;

// Largest texture decoded at its own size for a request without size limit
// (the editor's base layer, the PNG download), in pixels: 8192 x 8192, 256 MiB
// as RGBA, whose PNG the write-back still takes (kLimitTexImage). Such a
// request never gets a smaller level: larger textures are refused instead, so
// the editor never paints on a reduced copy of a texture.
inline constexpr int64_t kMaxFullPixels = int64_t(8192) * 8192;

// The `max` to decode texture t with for a request's `max` (never negative),
// or -1 to refuse. Without size limit (max < 1): 0, level 0 at its own size,
// up to kMaxFullPixels. With one: the request's own value when the level it
// selects stays within kMaxPreviewPixels, otherwise the side of the first
// smaller stored level that does.
int previewMax(const TexInfo& t, int max);

// The German refusal when previewMax gives -1 for a request's max.
std::string tooLargeMessage(const TexInfo& t, int max);

// A path or query number: decimal with an optional sign; anything that does
// not parse as a whole (including overflow) counts as 0.
int parseIntOr0(const std::string& text);

// The response cache key of one texture preview: "tex:<id>:<f>:<t>:<max>".
std::string texCacheKey(const std::string& id, int f, int t, int max);

// The download name of a texture of a dictionary file: its file name with the
// extension (from the last dot) replaced by ".png"; characters that cannot
// stand in a quoted header value become '_'.
std::string texDownloadName(const std::string& dictName);

}  // namespace vesk
