#pragma once
// The texture shrink routes: halving the large textures of chosen pieces
// (dry run and real run), its progress and its cancel.
#include <memory>

namespace vesk {

class Router;
class Store;
class Library;
class ResponseCache;
class ShrinkRuns;

struct ShrinkDeps {
  std::shared_ptr<Store> store;  // its folder holds the thumbnails
  std::shared_ptr<Library> lib;
  std::shared_ptr<ResponseCache> cache;
  std::shared_ptr<ShrinkRuns> runs;
};

// POST /api/shrink, GET /api/shrink/progress, POST /api/shrink/cancel.
void registerShrink(Router& r, const ShrinkDeps& d);

}  // namespace vesk
