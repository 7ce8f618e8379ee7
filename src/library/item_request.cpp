/*
 * Resolves a route's id through Library::Find; a missing path value and an unknown ID get the same
 * 404.
 */
#include "library/item_request.h"

#include "core/reply.h"

namespace vesk {

ItemPtr itemFromReq(const Library& lib, const PathParams& params, httplib::Response& res) {
  auto p = params.find("id");
  ItemPtr it = p == params.end() ? nullptr : lib.Find(p->second);
  if (!it) httpErr(res, 404, "Eintrag nicht gefunden");
  return it;
}

}  // namespace vesk
