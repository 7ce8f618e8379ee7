// The composition root in process: every route group wired into one table,
// and the heartbeat the ping route beats.
#include "app/server.h"

#include <gtest/gtest.h>

#include "core/store.h"
#include "support/testutil.h"

namespace vesk {
namespace {

// Compares the whole route table with a fixed list, then sends one ping through that same table
// without opening a socket, so the handler is shown to reach this server's own heartbeat.
TEST(Server, WiresEveryRouteGroupOnce) {
  testing::TempDir d;
  // Declared after the directory object, so the server and the store handed to it are destroyed
  // first, while the directory object still exists.
  Server s(Store::open(d.str()));
  // Order counts here, not just membership: "GET /api/export/{name}" also fits the path
  // /api/export/progress, since a parameter takes any one non-empty segment. A new route has to be
  // entered at the position where list() reports it.
  const std::vector<std::string> want = {
      "GET /api/ping",
      "GET /api/ping/hold",
      "GET /api/state",
      "GET /api/items",
      "POST /api/roots",
      "GET /api/fs",
      "GET /api/thumb/{id}",
      "POST /api/thumb/{id}",
      "POST /api/meta/{id}",
      "POST /api/items/meta",
      "POST /api/reveal/{id}",
      "GET /api/mesh/{id}",
      "GET /api/tex/{id}/{f}/{t}",
      "GET /api/work",
      "POST /api/work/add",
      "POST /api/work/remove",
      "POST /api/work/upload",
      "POST /api/work/rescan",
      "POST /api/work/clear",
      "POST /api/override",
      "POST /api/override/bulk",
      "POST /api/items/remove",
      "POST /api/items/restore",
      "POST /api/export",
      "GET /api/export/progress",  // ahead of {name}
      "POST /api/export/cancel",
      "GET /api/export/{name}",
      "GET /api/update",
      "POST /api/update/check",
      "POST /api/update/apply",
      "GET /api/auth/me",
      "POST /api/auth/config",
      "GET /api/auth/check",
      "GET /api/auth/start",
      "GET /auth/callback",
      "POST /api/auth/token",
      "GET /api/auth/avatar",
      "POST /api/auth/skip",
      "POST /api/auth/logout",
      "GET /api/account",
      "POST /api/account",
      "GET /api/docs/{kind}",
      "GET /api/doc/{kind}/{id}",
      "GET /api/doc/{kind}/{id}/thumb",
      "PUT /api/doc/{kind}/{id}",
      "PUT /api/doc/{kind}/{id}/thumb",
      "DELETE /api/doc/{kind}/{id}",
      "POST /api/import/upload",
      "POST /api/import/plan",
      "POST /api/import/run",
      "POST /api/import/cancel",
      "GET /api/import/progress",
      "POST /api/import/stop",
      "POST /api/lib/import",
      "POST /api/lib/upload",
      "POST /api/lib/finish",
      "POST /api/lib/clear",
      "POST /api/lib/pack",
      "GET /api/share/info",
      "GET /api/share/progress",
      "GET /api/share",
      "POST /api/rename/{id}",
      "GET /api/assets",
      "POST /api/assets",
      "POST /api/assets/import",  // ahead of {id}
      "POST /api/assets/{id}",
      "DELETE /api/assets/{id}",
      "GET /api/asset/{id}",
      "GET /api/online",
      "POST /api/online/sync",
      "POST /api/online/upload",
      "POST /api/tex/{id}/{f}/{t}/write",
      "POST /api/tex/{id}/{f}/restore",
      "GET /api/project/{id}/{f}/{t}",
      "PUT /api/project/{id}/{f}/{t}",
      "POST /api/shrink",
      "GET /api/shrink/progress",
      "POST /api/shrink/cancel",
      "GET /api/ped",
      "POST /api/ped/upload",
      "POST /api/ped/rescan",
      "POST /api/ped/auto",
      "POST /api/ped/auto/cancel",
      "POST /api/ped/clear",
  };
  // Vector equality fails on a missing, extra, doubled or moved route. Being an EXPECT, it still
  // lets the heartbeat checks below run.
  EXPECT_EQ(s.router.list(), want);

  // Without this check, a flag that was already set would let the later one pass with no ping
  // handled.
  EXPECT_FALSE(s.heartbeat.pinged);
  httplib::Request req;
  req.method = "GET";
  req.path = "/api/ping";
  httplib::Response res;
  // Has to be read before the dispatch, or there would be no earlier value to compare with.
  const int64_t before = s.heartbeat.lastPing;
  // Fatal on failure, because with no matching route the status and heartbeat checks would say
  // nothing about the handler.
  ASSERT_TRUE(s.router.dispatch(req, res));
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(s.heartbeat.pinged);
  // At least, not greater: both readings can fall on the same clock value.
  EXPECT_GE(s.heartbeat.lastPing.load(), before);
}

}  // namespace
}  // namespace vesk
