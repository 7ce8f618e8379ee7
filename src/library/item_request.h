#pragma once
// Finding the library item a request names by its {id} path value; shared by
// every route that works on one item.
#include <httplib.h>

#include "core/router.h"
#include "library/library.h"

namespace vesk {

// The first item of the library's Items whose ID equals the path value "id"
// exactly, or nullptr after replying 404 "Eintrag nicht gefunden"; the caller
// then returns without writing a reply.
ItemPtr itemFromReq(const Library& lib, const PathParams& params, httplib::Response& res);

}  // namespace vesk
