#pragma once
// The routes of the program itself: the window's heartbeat and the overall state.
#include <memory>

#include "core/heartbeat.h"
#include "core/router.h"

namespace vesk {

class Store;
class Library;

// GET /api/ping (beats heart) and GET /api/state (roots, scan status, hidden
// count). heart must outlive the router.
void registerCore(Router& r, Heartbeat& heart, std::shared_ptr<Store> store, std::shared_ptr<Library> lib);

}  // namespace vesk
