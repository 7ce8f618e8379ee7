#pragma once
// The design routes: list, upload, folder import, update, delete and the
// image file itself.
namespace vesk {

class Router;
class AssetStore;

// GET /api/assets, POST /api/assets, POST /api/assets/import,
// POST /api/assets/{id}, DELETE /api/assets/{id}, GET /api/asset/{id}.
// store must outlive the router.
void registerAssets(Router& r, AssetStore& store);

}  // namespace vesk
