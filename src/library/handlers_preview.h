#pragma once
// The preview routes: an item's mesh in the transfer format and its textures as PNG.
#include <string>

namespace vesk {

struct LibraryDeps;
class Router;

// GET /api/mesh/{id} and GET /api/tex/{id}/{f}/{t}.
void registerPreview(Router& r, const LibraryDeps& s);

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
