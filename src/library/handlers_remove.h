#pragma once
// The removal routes.
namespace vesk {

struct LibraryDeps;
class Router;

// POST /api/items/remove (hide, or move files to the trash) and
// POST /api/items/restore (show every hidden item again).
void registerRemove(Router& r, const LibraryDeps& s);

}  // namespace vesk
