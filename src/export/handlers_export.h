#pragma once
// The export routes of the HTTP API.
namespace vesk {

class Server;

// Adds POST /api/export (plan, or plan and write a FiveM resource) and
// GET /api/export/{name} (download a zip of the exports folder).
void registerExport(Server& s);

}  // namespace vesk
