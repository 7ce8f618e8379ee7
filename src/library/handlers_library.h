#pragma once
// The library routes of the HTTP API.
namespace vesk {

struct LibraryDeps;
class Router;

// Adds GET /api/items, POST /api/roots, GET /api/fs, GET and POST
// /api/thumb/{id}, POST /api/meta/{id}, POST /api/items/meta (one change for
// many items, one save) and POST /api/reveal/{id}.
void registerLibrary(Router& r, const LibraryDeps& s);

}  // namespace vesk
