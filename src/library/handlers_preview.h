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

// Largest texture preview decoded, in pixels (4096 x 4096, 64 MiB as RGBA):
// the largest textures of real clothing. Beyond it a request without a size
// limit gets the largest stored level within it.
inline constexpr int64_t kMaxPreviewPixels = int64_t(4096) * 4096;

// The `max` to decode texture t with for a request's `max` (never negative):
// the request's own value when the level it selects stays within
// kMaxPreviewPixels, otherwise the side of the first smaller stored level
// that does; -1 when no stored level does.
int previewMax(const TexInfo& t, int max);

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
