#pragma once
// The work folder and override routes.
namespace vesk {

class Server;

// GET /api/work, POST /api/work/add|remove|upload|rescan|clear,
// POST /api/override, POST /api/override/bulk.
void registerWork(Server& s);

}  // namespace vesk
