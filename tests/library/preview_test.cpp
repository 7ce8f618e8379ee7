// The preview routes over HTTP (mesh bytes, texture PNGs at the chosen mip
// level, downloads, errors, the cache surviving a changed file) and, in
// process, the response cache keys they leave and how removal purges them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/cache.h"
#include "core/router.h"
#include "core/store.h"
#include "formats/mesh.h"
#include "library/deps.h"
#include "library/handlers_preview.h"
#include "library/handlers_remove.h"
#include "library/handlers_work.h"
#include "library/library.h"
#include "library/work.h"
#include "libtest.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace fx = fixture;
using testing::byName;
using testing::Instance;
using testing::putFile;

uint32_t u32At(const std::string& s, size_t off) {
  uint32_t v = 0;
  if (off + 4 <= s.size()) std::memcpy(&v, s.data() + off, 4);
  return v;
}
// Width and height from a PNG's header chunk (big-endian at 16 and 20).
std::pair<int, int> pngSize(const std::string& png) {
  if (png.size() < 24) return {-1, -1};
  auto be = [&](size_t at) {
    return int((uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) |
               uint8_t(png[at + 3]));
  };
  return {be(16), be(20)};
}

fx::GeomSpec quad() {
  fx::GeomSpec g;
  g.positions = {-1, -2, 0, 1, -2, 0, 1, 2, 3, -1, 2, 3};
  g.indices = {0, 1, 2, 0, 2, 3};
  return g;
}

// A dictionary of three drawables whose first one is the quad.
fx::YddSpec threeDrawables() {
  fx::YddSpec y;
  y.drawables.resize(3);
  y.drawables[0].lods[0]->at(0).geoms = {quad()};
  fx::GeomSpec other;
  other.vertices = 9;
  y.drawables[1].lods[0]->at(0).geoms = {other, other};
  y.drawables[2].lods[0]->at(0).geoms = {other};
  return y;
}

fx::YtdSpec previewTextures() {
  fx::YtdSpec y;
  y.textures = {
      {"gross", 2048, 1024, 0x35545844, -1, 1},  // full chain: 12 levels
      {"eine_stufe", 64, 64, 0x35545844, 1, 2},
      {"null_stufen", 64, 32, 0x35545844, 0, 3},
      {"zu_breit", 16385, 4, 0x35545844, 1, 4},
  };
  return y;
}

class PreviewHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app = new Instance();
    root = app->tmp.path / "Kleidung";
    putFile(root / "jbib_000_u.ydd", fx::buildYDD(threeDrawables()));
    putFile(root / "jbib_diff_000_a_uni.ytd", fx::buildYTD(previewTextures()));
    fx::YddSpec empty;  // a drawable whose detail level holds no model
    empty.drawables[0].lods[0] = std::vector<fx::ModelSpec>{};
    putFile(root / "lowr_001_u.ydd", fx::buildYDD(empty));
    testing::writeAll(root / "feet_002_u.ydd", "kein Container");
    putFile(root / "teef_diff_004_a_uni.ytd", fx::buildYTD(fx::YtdSpec{}));
    putFile(root / "accs_005_u.ydd", fx::buildYDD(fx::YddSpec{}));
    putFile(root / "accs_diff_005_a_uni.ytd", fx::buildYTD(fx::YtdSpec{}));
    putFile(root / "accs_diff_005_b_uni.ytd", fx::buildYTD(fx::YtdSpec{}));
    fx::YddSpec none;
    none.drawables.clear();
    putFile(root / "decl_006_u.ydd", fx::buildYDD(none));
    testing::writeRoots(app->data, {pathText(root)});
    app->start();
    items = app->itemsWhen(6);
    // After the scan: the dictionaries lose what the scan saw.
    fx::YtdSpec noTextures;
    noTextures.textures.clear();
    putFile(root / "accs_diff_005_a_uni.ytd", fx::buildYTD(noTextures));
    testing::writeAll(root / "accs_diff_005_b_uni.ytd", "weg");
  }
  static void TearDownTestSuite() { delete app; }
  static std::string id(const std::string& name) {
    Json it = byName(items, name);
    EXPECT_FALSE(it.is_null()) << name;
    return it.is_null() ? "" : it["id"].get<std::string>();
  }
  static Instance* app;
  static fs::path root;
  static Json items;
};
Instance* PreviewHttp::app = nullptr;
fs::path PreviewHttp::root;
Json PreviewHttp::items;

TEST_F(PreviewHttp, MeshOfTheFirstDrawable) {
  auto r = app->get("/api/mesh/" + id("jbib_000_u"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  ASSERT_EQ(r.body.size(), kMeshHeaderSize + 164);  // G = 1, V = 4, I = 6
  EXPECT_EQ(r.body.substr(0, 4), "VKM1");
  EXPECT_EQ(u32At(r.body, kMeshCountAt), 1u);
  EXPECT_EQ(u32At(r.body, kMeshHeaderSize), 4u);
  EXPECT_EQ(u32At(r.body, kMeshHeaderSize + 4), 6u);
}

TEST_F(PreviewHttp, MeshWithoutGeometryIsTheBareHeader) {
  auto r = app->get("/api/mesh/" + id("lowr_001_u"));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.body.size(), 8u + 24u);
  EXPECT_EQ(u32At(r.body, kMeshCountAt), 0u);
  float mn = 0, mx = 0;
  std::memcpy(&mn, r.body.data() + kMeshMinAt, 4);
  std::memcpy(&mx, r.body.data() + kMeshMaxAt, 4);
  EXPECT_EQ(mn, 3.4028235e38f);
  EXPECT_EQ(mx, -3.4028235e38f);
}

TEST_F(PreviewHttp, MeshErrors) {
  // Columns: request path, status, error message (empty: any message).
  struct Case {
    std::string path;
    int status;
    std::string msg;
  };
  const Case cases[] = {
      {"/api/mesh/00000000000000", 404, "Eintrag nicht gefunden"},
      {"/api/mesh/" + id("teef_004"), 404, "Dieser Eintrag hat keine .ydd-Datei"},
      {"/api/mesh/" + id("feet_002_u"), 422, ""},
      {"/api/mesh/" + id("decl_006_u"), 422, "unerwartete Anzahl Drawables (0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = app->get(c.path);
    EXPECT_EQ(r.status, c.status);
    ASSERT_TRUE(r.json.is_object()) << r.body;
    ASSERT_TRUE(r.json["error"].is_string());
    if (!c.msg.empty()) {
      EXPECT_EQ(r.json["error"], c.msg);
    }
    EXPECT_FALSE(r.json["error"].get<std::string>().empty());
  }
}

TEST_F(PreviewHttp, TextureMipChoice) {
  // Columns: texture index, max query ("-" for none), expected PNG width, height.
  struct Case {
    int t;
    const char* max;
    int w, h;
  };
  const Case cases[] = {
      {0, "-", 2048, 1024},   {0, "0", 2048, 1024},  {0, "-7", 2048, 1024}, {0, "abc", 2048, 1024},
      {0, "1024", 1024, 512}, {0, "1000", 512, 256}, {0, "256", 256, 128},  {0, "1", 1, 1},
      {1, "1", 64, 64},       // a single stored level is used even when larger
      {2, "16", 64, 32},      // Levels 0 counts as one level
      {2, "+64", 64, 32},
  };
  const std::string base = "/api/tex/" + id("jbib_000_u") + "/0/";
  for (const auto& c : cases) {
    const std::string path = base + std::to_string(c.t) + (std::string(c.max) == "-" ? "" : std::string("?max=") + c.max);
    SCOPED_TRACE(path);
    auto r = app->get(path);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.header("Content-Disposition"), "");
    EXPECT_EQ(pngSize(r.body), std::make_pair(c.w, c.h));
  }
}

TEST_F(PreviewHttp, TextureDownloadHeader) {
  const std::string base = "/api/tex/" + id("jbib_000_u") + "/0/1?max=16";
  auto dl = app->get(base + "&dl=1");
  ASSERT_EQ(dl.status, 200);
  EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename=\"jbib_diff_000_a_uni.png\"");
  auto plain = app->get(base + "&dl=");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.header("Content-Disposition"), "");
  EXPECT_EQ(plain.body, dl.body);
}

TEST_F(PreviewHttp, TextureErrors) {
  // Columns: request path, status, error message (empty: any message).
  struct Case {
    std::string path;
    int status;
    std::string msg;
  };
  const std::string jbib = id("jbib_000_u"), accs = id("accs_005_u");
  const Case cases[] = {
      {"/api/tex/00000000000000/0/0", 404, "Eintrag nicht gefunden"},
      {"/api/tex/" + jbib + "/1/0", 404, "Textur nicht gefunden"},
      {"/api/tex/" + jbib + "/0/4", 404, "Textur nicht gefunden"},
      {"/api/tex/" + jbib + "/-1/0", 404, "Textur nicht gefunden"},
      {"/api/tex/" + id("lowr_001_u") + "/0/0", 404, "Textur nicht gefunden"},
      {"/api/tex/" + jbib + "/0/3", 422, "ungültige Texturgröße 16385x4"},
      {"/api/tex/" + accs + "/0/0", 422, "Textur nicht vorhanden"},
      {"/api/tex/" + accs + "/1/0", 422, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = app->get(c.path);
    EXPECT_EQ(r.status, c.status);
    ASSERT_TRUE(r.json.is_object()) << r.body;
    if (!c.msg.empty()) {
      EXPECT_EQ(r.json["error"], c.msg);
    }
    EXPECT_FALSE(r.json["error"].get<std::string>().empty());
  }
  // The oversized texture still lists normally.
  EXPECT_EQ(byName(items, "jbib_000_u")["tex"][0]["textures"][3]["w"], 16385);
}

TEST_F(PreviewHttp, CachedRepliesOutliveAChangedFile) {
  // A separate item, so other tests' requests do not depend on the order.
  const std::string mid = id("accs_005_u");
  auto first = app->get("/api/mesh/" + mid);
  ASSERT_EQ(first.status, 200);
  testing::writeAll(root / "accs_005_u.ydd", "kaputt");
  auto second = app->get("/api/mesh/" + mid);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, first.body);
}

// In process: the keys the preview routes leave in the response cache.
class PreviewCache : public ::testing::Test {
 protected:
  void SetUp() override {
    root = pathText(tmp.path / "lib");
    putFile(toPath(root) / "jbib_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
    fx::YtdSpec two;
    two.textures = {{"a", 64, 64}, {"b", 32, 32}};
    putFile(toPath(root) / "jbib_diff_000_a_uni.ytd", fx::buildYTD(two));
    putFile(toPath(root) / "lowr_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
    putFile(toPath(root) / "lowr_diff_000_a_uni.ytd", fx::buildYTD(two));
    store = Store::open(pathText(tmp.path / "daten"));
    store->AddRoot(root);
    // The library's route groups wired as the program wires them.
    deps.store = store;
    deps.lib = std::make_shared<Library>(store);
    deps.work = std::make_shared<WorkFolders>(store->dir(), deps.lib);
    deps.cache = std::make_shared<ResponseCache>();
    registerPreview(router, deps);
    registerRemove(router, deps);
    registerWork(router, deps);
    deps.lib->ScanRoot(root);
    for (const auto& it : deps.lib->Items()) ids[it->name] = it->id;
    ASSERT_EQ(ids.size(), 2u);
  }
  int call(const std::string& method, const std::string& path, const httplib::Params& query = {},
           const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.params = query;
    req.body = body;
    httplib::Response res;
    EXPECT_TRUE(router.dispatch(req, res)) << path;
    return res.status;
  }
  testing::TempDir tmp;
  std::string root;
  std::shared_ptr<Store> store;
  LibraryDeps deps;
  Router router;
  std::map<std::string, std::string> ids;
};

TEST_F(PreviewCache, KeysPerRequestAndPurgeOnRemoval) {
  const std::string j = ids["jbib_000_u"], l = ids["lowr_000_u"];
  // Columns: path, query, the key the request must leave (or find). The last
  // number is the mip level chosen for max, so every max of one level shares
  // one entry (texture 1 is 32 x 32 with the full chain of 6 levels).
  struct Case {
    std::string path;
    httplib::Params query;
    std::string key;
  };
  const Case cases[] = {
      {"/api/mesh/" + j, {}, "mesh:" + j},
      {"/api/tex/" + j + "/0/1", {{"max", "1024"}}, "tex:" + j + ":0:1:0"},
      {"/api/tex/" + j + "/0/1", {}, "tex:" + j + ":0:1:0"},                 // full size: the same level
      {"/api/tex/" + j + "/0/1", {{"max", "0"}}, "tex:" + j + ":0:1:0"},
      {"/api/tex/" + j + "/0/1", {{"max", "x"}, {"dl", "1"}}, "tex:" + j + ":0:1:0"},  // so does a download
      {"/api/tex/" + j + "/00/1", {{"max", "-3"}}, "tex:" + j + ":0:1:0"},
      {"/api/tex/" + j + "/0/1", {{"max", "16"}}, "tex:" + j + ":0:1:1"},
      {"/api/tex/" + j + "/0/1", {{"max", "12"}}, "tex:" + j + ":0:1:2"},
      {"/api/tex/" + j + "/0/1", {{"max", "8"}}, "tex:" + j + ":0:1:2"},    // 8 x 8 as for 12
      {"/api/mesh/" + l, {}, "mesh:" + l},
      {"/api/tex/" + l + "/0/0", {{"max", "256"}}, "tex:" + l + ":0:0:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.key);
    EXPECT_EQ(call("GET", c.path, c.query), 200);
    Bytes b;
    EXPECT_TRUE(deps.cache->cacheGet(c.key, b));
  }
  std::vector<std::string> want = {"mesh:" + j, "tex:" + j + ":0:1:0", "tex:" + j + ":0:1:1",
                                   "tex:" + j + ":0:1:2", "mesh:" + l, "tex:" + l + ":0:0:0"};
  EXPECT_EQ(deps.cache->keys(), want);

  // Trashing the first item drops exactly its entries.
  EXPECT_EQ(call("POST", "/api/items/remove", {}, R"({"ids":[")" + j + R"("],"files":true})"), 200);
  EXPECT_EQ(deps.cache->keys(), (std::vector<std::string>{"mesh:" + l, "tex:" + l + ":0:0:0"}));
  // Hiding leaves the cache alone; clearing the work folders empties it.
  EXPECT_EQ(call("POST", "/api/items/remove", {}, R"({"ids":[")" + l + R"("],"files":false})"), 200);
  EXPECT_EQ(deps.cache->keys().size(), 2u);
  EXPECT_EQ(call("POST", "/api/work/clear"), 200);
  EXPECT_TRUE(deps.cache->keys().empty());
}

TEST(PreviewHelpers, ParseIntOr0) {
  // Columns: text, value.
  const std::pair<const char*, int> cases[] = {
      {"", 0},     {"0", 0},    {"17", 17},       {"+17", 17},          {"-3", -3},    {"007", 7},
      {"1x", 0},   {" 1", 0},   {"+", 0},         {"+-1", 0},           {"1.5", 0},    {"2147483647", 2147483647},
      {"2147483648", 0},        {"-2147483648", -2147483647 - 1},       {"abc", 0},
  };
  for (auto [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseIntOr0(text), want);
  }
}

TEST(PreviewHelpers, DownloadName) {
  // Columns: dictionary file name, download name.
  const std::pair<const char*, const char*> cases[] = {
      {"jbib_diff_000_a_uni.ytd", "jbib_diff_000_a_uni.png"},
      {"Name.mit.Punkten.YTD", "Name.mit.Punkten.png"},
      {"ohne_endung", "ohne_endung.png"},
      {"ordner.x/datei", "ordner.x/datei.png"},
      {"an\"f\\uehrung\r\n.ytd", "an_f_uehrung__.png"},
  };
  for (auto [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(texDownloadName(name), want);
  }
}

}  // namespace
}  // namespace vesk
