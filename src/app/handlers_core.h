#pragma once
// The routes of the program itself: the window's heartbeat and the overall state.
#include <memory>
#include <string>

#include "core/heartbeat.h"
#include "core/router.h"

namespace vesk {

class Store;
class Library;

// GET /api/ping (beats heart; answers app, ok and data: dataFolderId of the
// store's folder) and GET /api/state (roots, scan status, hidden count). heart
// must outlive the router.
void registerCore(Router& r, Heartbeat& heart, std::shared_ptr<Store> store, std::shared_ptr<Library> lib);

// The data folder's identity in GET /api/ping: 16 hex digits of the SHA-1 of
// its real path (platform::realPath; the absolute, lexically clean path when
// it cannot be resolved). A start compares it to tell an instance of its own
// folder, however that folder is named, from one of another folder; the hash
// keeps the path itself out of the reply.
std::string dataFolderId(const std::string& dir);

}  // namespace vesk
