#pragma once
// The library folder routes: copying a picked folder or dropped files into the
// program's library folder, packing outside roots into it, clearing the root
// list, and the share archive with its information and progress.
namespace vesk {

struct IntakeDeps;
class Router;

// POST /api/lib/import (with "dry": true only the size of the copy and the
// free space), /api/lib/upload, /api/lib/finish, /api/lib/clear,
// /api/lib/pack; GET /api/share/info, /api/share, /api/share/progress.
void registerShare(Router& r, const IntakeDeps& s);

}  // namespace vesk
