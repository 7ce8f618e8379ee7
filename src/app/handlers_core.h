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
// store's folder), GET /api/ping/hold (the window's held connection, below) and
// GET /api/state (roots, scan status, hidden count). heart must outlive the
// router.
//
// The held connection: the reply never ends; every heart.holdBeat the
// program writes one byte to it and beats heart while the write succeeds. A
// window keeps it open, so its sign of life reaches the program even while
// the browser throttles or freezes the page's timers (a minimised or hidden
// window); once the window is closed the writes fail and the beats stop.
void registerCore(Router& r, Heartbeat& heart, std::shared_ptr<Store> store, std::shared_ptr<Library> lib);

// The data folder's identity in GET /api/ping: 16 hex digits of the SHA-1 of
// its real path (platform::realPath; the absolute, lexically clean path when
// it cannot be resolved). A start compares it to tell an instance of its own
// folder, however that folder is named, from one of another folder; the hash
// keeps the path itself out of the reply.
std::string dataFolderId(const std::string& dir);

}  // namespace vesk
