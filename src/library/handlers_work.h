#pragma once
// The work folder and override routes.
namespace vesk {

struct LibraryDeps;
class Router;

// GET /api/work, POST /api/work/add|remove|upload|rescan|clear,
// POST /api/override, POST /api/override/bulk.
void registerWork(Router& r, const LibraryDeps& s);

}  // namespace vesk
