#pragma once
// The library routes of the HTTP API.
namespace vesk {

class Server;

// Adds GET /api/items, POST /api/roots, GET /api/fs, GET and POST
// /api/thumb/{id}, POST /api/meta/{id} and POST /api/reveal/{id}.
void registerLibrary(Server& s);

}  // namespace vesk
