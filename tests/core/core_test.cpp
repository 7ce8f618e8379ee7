// The response cache, the reply functions and the router, in-process.
#include <gtest/gtest.h>

#include "core/cache.h"
#include "core/reply.h"
#include "core/router.h"

namespace vesk {
namespace {
Bytes bytes(const std::string& s) { return std::make_shared<const std::string>(s); }

TEST(Cache, EvictsByFirstInsertionEvenRightAfterARead) {
  ResponseCache s;
  for (int i = 0; i < 48; ++i) s.cachePut("k" + std::to_string(i), bytes(std::to_string(i)));
  Bytes got;
  ASSERT_TRUE(s.cacheGet("k0", got));
  s.cachePut("k5", bytes("again"));  // replacing keeps its place
  s.cachePut("k48", bytes("48"));
  EXPECT_FALSE(s.cacheGet("k0", got));
  EXPECT_TRUE(s.cacheGet("k1", got));
  ASSERT_TRUE(s.cacheGet("k5", got));
  EXPECT_EQ(*got, "again");
  s.cachePut("k49", bytes("49"));
  EXPECT_FALSE(s.cacheGet("k1", got));
  EXPECT_EQ(s.keys().size(), 48u);
  EXPECT_EQ(s.keys().front(), "k2");
}

TEST(Cache, PurgeByPrefixKeepsTheOthersInOrder) {
  ResponseCache s;
  for (const char* k : {"mesh:abc", "tex:abc:0:0:256", "tex:abcd:0:0:256", "tex:abc:1:2:0", "mesh:abcd"})
    s.cachePut(k, bytes(k));
  s.purgeCache("tex:abc:");
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"mesh:abc", "tex:abcd:0:0:256", "mesh:abcd"}));
  s.clear();
  EXPECT_TRUE(s.keys().empty());
}

// Bodies of a given size, without filling memory with distinct contents.
Bytes sized(size_t n) { return std::make_shared<const std::string>(n, 'x'); }

TEST(Cache, BoundedInBytesAsWellAsEntries) {
  // A bound of 256 units, as the program's 256 MiB, with KiB units.
  constexpr size_t U = 1024;
  // columns: sizes put in order (units), keys left in eviction order, bytes left (units)
  const struct {
    std::vector<size_t> sizes;
    std::vector<std::string> left;
    size_t bytes;
  } cases[] = {
      {{100, 100, 50}, {"k0", "k1", "k2"}, 250},       // exactly at the bound
      {{100, 100, 57}, {"k1", "k2"}, 157},             // one unit over: the first goes
      {{200, 200}, {"k1"}, 200},                       // each alone fits, not both
      {{10, 300}, {"k0"}, 10},                         // larger than the bound: not kept, nothing evicted
      {{256, 1}, {"k1"}, 1},                           // the whole bound, then anything
      {{1, 1, 1, 254}, {"k1", "k2", "k3"}, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes));
    ResponseCache s(256 * U);
    for (size_t i = 0; i < c.sizes.size(); ++i) s.cachePut("k" + std::to_string(i), sized(c.sizes[i] * U));
    EXPECT_EQ(s.keys(), c.left);
    EXPECT_EQ(s.bytes(), c.bytes * U);
    Bytes got;
    for (const auto& k : c.left) EXPECT_TRUE(s.cacheGet(k, got)) << k;
  }
}

TEST(Cache, ByteCountFollowsReplacePurgeAndClear) {
  constexpr size_t U = 1024;
  ResponseCache s(256 * U);
  s.cachePut("tex:a:0:0:0", sized(100 * U));
  s.cachePut("tex:b:0:0:0", sized(100 * U));
  s.cachePut("tex:a:0:0:0", sized(10 * U));  // replaced in place: room again
  EXPECT_EQ(s.bytes(), 110 * U);
  s.cachePut("mesh:a", sized(140 * U));
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"tex:a:0:0:0", "tex:b:0:0:0", "mesh:a"}));
  s.cachePut("tex:b:0:0:0", sized(300 * U));  // too large now: the stale body goes too
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"tex:a:0:0:0", "mesh:a"}));
  EXPECT_EQ(s.bytes(), 150 * U);
  s.purgeCache("tex:");
  EXPECT_EQ(s.bytes(), 140 * U);
  s.clear();
  EXPECT_EQ(s.bytes(), 0u);
  // After all that the bound still holds exactly.
  for (int i = 0; i < 5; ++i) s.cachePut("k" + std::to_string(i), sized(64 * U));
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
}

TEST(Reply, WriteJSONEscapesAndKeepsNullApartFromEmpty) {
  httplib::Response res;
  Json j = Json::object();
  j["z"] = "<a href=\"x\">&</a>";
  j["a"] = nullptr;
  j["m"] = Json::array();
  writeJSON(res, j);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res.body, "{\"a\":null,\"m\":[],\"z\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\"}\n");

  httplib::Response err;
  httpErr(err, 404, "Eintrag nicht gefunden");
  EXPECT_EQ(err.status, 404);
  EXPECT_FALSE(err.has_header("Cache-Control"));
  EXPECT_EQ(err.body, "{\"error\":\"Eintrag nicht gefunden\"}\n");
}

TEST(Reply, ReadJSONCutsAtTheLimitAndIgnoresTrailingText) {
  // columns: body, limit, decodes
  const std::tuple<std::string, size_t, bool> cases[] = {
      {"{\"a\":1} trailing", 100, true},
      {"{\"a\":1}", 7, true},
      {"{\"a\":1}", 6, false},
      {"", 100, false},
      {"nope", 100, false},
  };
  for (const auto& [body, limit, ok] : cases) {
    SCOPED_TRACE(body);
    httplib::Request req;
    req.body = body;
    httplib::Response res;
    Json out;
    EXPECT_EQ(readJSON(req, res, limit, out), ok);
    if (!ok) {
      EXPECT_EQ(res.status, 400);
      EXPECT_EQ(res.body, "{\"error\":\"Ungültige Anfrage\"}\n");
    }
  }
}

TEST(Router, ParamsMatchOneSegmentAndGetAnswersHead) {
  Router r;
  std::string seen;
  r.add("GET", "/api/tex/{id}/{f}/{t}", [&](const httplib::Request&, httplib::Response&, const PathParams& p) {
    seen = p.at("id") + "|" + p.at("f") + "|" + p.at("t");
  });
  r.add("POST", "/api/items/remove", [&](const httplib::Request&, httplib::Response&, const PathParams&) {
    seen = "remove";
  });
  // columns: method, path, dispatched, seen
  const std::tuple<std::string, std::string, bool, std::string> cases[] = {
      {"GET", "/api/tex/ab/0/1", true, "ab|0|1"},
      {"HEAD", "/api/tex/ab/0/1", true, "ab|0|1"},
      {"GET", "/api/tex/ab/0", false, ""},
      {"GET", "/api/tex/ab/0/1/x", false, ""},
      {"GET", "/api/tex//0/1", false, ""},
      {"POST", "/api/tex/ab/0/1", false, ""},
      {"POST", "/api/items/remove", true, "remove"},
      {"GET", "/api/items/remove", false, ""},
  };
  for (const auto& [method, path, dispatched, want] : cases) {
    SCOPED_TRACE(method + " " + path);
    seen.clear();
    httplib::Request req;
    req.method = method;
    req.path = path;
    httplib::Response res;
    EXPECT_EQ(r.dispatch(req, res), dispatched);
    EXPECT_EQ(seen, want);
  }
}

}  // namespace
}  // namespace vesk
