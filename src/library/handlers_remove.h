#pragma once
// The removal routes.
namespace vesk {

class Server;

// POST /api/items/remove (hide, or move files to the trash) and
// POST /api/items/restore (show every hidden item again).
void registerRemove(Server& s);

}  // namespace vesk
