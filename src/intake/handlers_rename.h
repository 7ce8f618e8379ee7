#pragma once
// The rename route of one library piece.
namespace vesk {

struct IntakeDeps;
class Router;

// POST /api/rename/{id}: dry run, move or copy; the metadata follows a move.
void registerRename(Router& r, const IntakeDeps& s);

}  // namespace vesk
