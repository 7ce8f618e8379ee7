#pragma once
// The ped folder routes.
#include <memory>

namespace vesk {

class Router;
class Library;
class WorkFolders;
class ResponseCache;
class PedFolder;
class Store;

struct PedDeps {
  std::shared_ptr<Store> store;
  std::shared_ptr<Library> lib;
  std::shared_ptr<WorkFolders> work;
  std::shared_ptr<ResponseCache> cache;
  std::shared_ptr<PedFolder> ped;
};

// GET /api/ped, POST /api/ped/upload|rescan|auto|auto/cancel|clear.
void registerPed(Router& r, const PedDeps& d);

}  // namespace vesk
