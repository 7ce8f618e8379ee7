// Shrinking textures through the real program: a 21 MiB texture dictionary
// flagged by the scan and named by the export plan, halved through the
// write-back with its backup, restored, and a bulk run that reports its
// progress and stops when asked.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "formats/ytd.h"
#include "library/libtest.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Instance;
using testing::pathText;
using testing::putFile;

// A texture dictionary of one texture with every mip level and noise for
// pixels, so the file is as large as its pixels.
std::vector<uint8_t> noiseDictionary(int side, uint32_t format, uint32_t seed, int levels = -1) {
  fixture::YtdSpec t;
  t.textures[0] = {.name = "tex", .w = side, .h = side, .format = format, .levels = levels, .seed = seed};
  fixture::PackOptions fast;
  fast.level = 1;
  return fixture::buildYTD(t, fast);
}

std::vector<uint8_t> drawable(float x) {
  fixture::YddSpec y;
  y.drawables[0].bmax = {x, 1, 1};
  return fixture::buildYDD(y);
}

class ShrinkHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app = new Instance();
    root = app->tmp.path / "Kleidung" / "male";
    // A 4096² DXT5 texture with its chain: 22,369,648 bytes of noise.
    putFile(root / "jbib_000_u.ydd", drawable(1));
    putFile(root / "jbib_diff_000_a_uni.ytd", noiseDictionary(4096, kFmtDXT5, 1));
    // A file with one texture that can be halved and one that cannot.
    putFile(root / "jbib_001_u.ydd", drawable(2));
    fixture::YtdSpec mixed;
    mixed.textures = {{.name = "dxt1", .w = 1024, .h = 1024, .format = kFmtDXT1, .seed = 2},
                      {.name = "bc7", .w = 1024, .h = 1024, .format = kFmtBC7, .levels = 1, .seed = 3}};
    putFile(root / "jbib_diff_001_a_uni.ytd", fixture::buildYTD(mixed));
    app->start({"--root", pathText(root.parent_path())});
  }
  static void TearDownTestSuite() { delete app; }

  static Json itemNamed(const std::string& name) {
    const Json items = app->itemsWhen(2);
    Json it = testing::byName(items, name);
    EXPECT_TRUE(it.is_object()) << name;
    return it;
  }
  static testing::Reply shrink(const std::vector<std::string>& ids, int max, bool dry) {
    httplib::Client c = app->client(300s);
    auto r = c.Post("/api/shrink", Json{{"ids", ids}, {"max", max}, {"dry", dry}}.dump(), "application/json");
    testing::Reply out;
    if (!r) return out;
    out.status = r->status;
    out.json = Json::parse(r->body, nullptr, false);
    return out;
  }

  static Instance* app;
  static fs::path root;
};
Instance* ShrinkHttp::app = nullptr;
fs::path ShrinkHttp::root;

TEST_F(ShrinkHttp, AnOversizedDictionaryIsFlaggedHalvedAndRestorable) {
  const fs::path ytd = root / "jbib_diff_000_a_uni.ytd";
  const std::string original = testing::readAll(ytd);
  ASSERT_GT(original.size(), size_t(20) << 20);
  const Json it = itemNamed("jbib_000_u");
  const std::string id = it["id"];
  // The scan flags it, and halving helps.
  EXPECT_EQ(it["health"], Json::parse(R"([{"kind":"size","fix":"shrink",
      "text":"jbib_diff_000_a_uni.ytd ist 21,3 MB groß; FiveM warnt bei Dateien über 16 MB."}])"));
  // The export plan names it with its size.
  const testing::Reply plan = app->post("/api/export", Json{{"name", "gross"}, {"ids", {id}}, {"dry", true}}.dump());
  ASSERT_EQ(plan.status, 200) << plan.body;
  EXPECT_EQ(plan.json["warn"], Json::array({"jbib_000_u: mp_m_freemode_01_mp_m_gross^jbib_diff_000_a_uni.ytd ist 21,3 MB "
                                            "groß; FiveM warnt bei Dateien über 16 MB."}));
  EXPECT_EQ(plan.json["oversized"][0]["id"], id);

  // The dry run tells what halving does and touches nothing.
  const testing::Reply dry = shrink({id}, 2048, true);
  ASSERT_EQ(dry.status, 200);
  ASSERT_EQ(dry.json["files"].size(), 1u);
  EXPECT_EQ(dry.json["files"][0]["textures"][0],
            Json::parse(R"({"name":"tex","format":"DXT5","w":4096,"h":4096,"levels":13,"newW":2048,"newH":2048,"newLevels":12})"));
  EXPECT_EQ(dry.json["halved"], 1);
  EXPECT_EQ(dry.json["written"], 0);
  EXPECT_EQ(testing::readAll(ytd), original);
  EXPECT_FALSE(fs::exists(root / "jbib_diff_000_a_uni.ytd.vesk-backup"));

  // The real run: smaller file, one-time backup, the library reads the new file.
  const testing::Reply run = shrink({id}, 2048, false);
  ASSERT_EQ(run.status, 200);
  const Json& file = run.json["files"][0];
  EXPECT_EQ(file["written"], true);
  EXPECT_EQ(file["backup"], "jbib_diff_000_a_uni.ytd.vesk-backup");
  EXPECT_EQ(file["newBackup"], true);
  EXPECT_EQ(file["size"], int64_t(original.size()));
  EXPECT_EQ(file["newSize"], int64_t(fs::file_size(ytd)));
  EXPECT_LT(fs::file_size(ytd), size_t(6) << 20);
  EXPECT_EQ(run.json["cancelled"], false);
  EXPECT_EQ(testing::readAll(root / "jbib_diff_000_a_uni.ytd.vesk-backup"), original);
  const Json after = itemNamed("jbib_000_u");
  EXPECT_EQ(after["tex"][0]["textures"][0]["w"], 2048);
  EXPECT_FALSE(after.contains("health"));
  EXPECT_TRUE(app->post("/api/export", Json{{"name", "gross"}, {"ids", {id}}, {"dry", true}}.dump()).json["warn"].is_null());
  // The preview shows the new texture at its full size.
  httplib::Client c = app->client();
  auto png = c.Get(("/api/tex/" + id + "/0/0?max=0").c_str());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);

  // Restored per file: the original bytes and the large texture are back.
  const testing::Reply back = app->post("/api/tex/" + id + "/0/restore", "{}");
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(testing::readAll(ytd), original);
  EXPECT_EQ(itemNamed("jbib_000_u")["tex"][0]["textures"][0]["w"], 4096);
  // A second run keeps the first backup.
  const testing::Reply again = shrink({id}, 2048, false);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json["files"][0]["newBackup"], false);
  EXPECT_EQ(testing::readAll(root / "jbib_diff_000_a_uni.ytd.vesk-backup"), original);
  ASSERT_EQ(app->post("/api/tex/" + id + "/0/restore", "{}").status, 200);
}

TEST_F(ShrinkHttp, TexturesTheEncoderCannotWriteAreSkippedWithTheirReason) {
  const std::string id = itemNamed("jbib_001_u")["id"];
  const testing::Reply run = shrink({id, id, "00000000000000"}, 512, false);
  ASSERT_EQ(run.status, 200);
  ASSERT_EQ(run.json["files"].size(), 1u);
  const Json& tex = run.json["files"][0]["textures"];
  ASSERT_EQ(tex.size(), 2u);
  EXPECT_EQ(tex[0]["newW"], 512);
  EXPECT_EQ(tex[1]["skipped"], "Das Format BC7 ohne Mip-Stufen kann noch nicht neu geschrieben werden");
  EXPECT_EQ(run.json["halved"], 1);
  EXPECT_EQ(run.json["skipped"], 1);
  const Json after = itemNamed("jbib_001_u");
  EXPECT_EQ(after["tex"][0]["textures"][0]["w"], 512);
  EXPECT_EQ(after["tex"][0]["textures"][1]["w"], 1024);
  ASSERT_EQ(app->post("/api/tex/" + id + "/0/restore", "{}").status, 200);
}

TEST_F(ShrinkHttp, BadRequests) {
  // columns: body, status, error
  const std::tuple<std::string, int, std::string> cases[] = {
      {"kein json", 400, "Ungültige Anfrage"},
      {R"({"ids":["x"]})", 400, "Ungültige Anfrage"},
      {R"({"ids":"x","max":512})", 400, "Ungültige Anfrage"},
      {R"({"ids":[],"max":"512"})", 400, "Ungültige Anfrage"},
      {R"({"ids":[],"max":2})", 400, "Ungültige Größe"},
      {R"({"ids":[],"max":100000})", 400, "Ungültige Größe"},
  };
  for (const auto& [body, status, error] : cases) {
    SCOPED_TRACE(body);
    const testing::Reply r = app->post("/api/shrink", body);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.json, (Json{{"error", error}}));
  }
  // Nothing chosen: an empty plan.
  const testing::Reply none = shrink({}, 512, false);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.json["files"], Json::array());
}

// A bulk run of many dictionaries: progress counts files, a second run is
// refused meanwhile, and a cancel stops it after the file it works on.
TEST(ShrinkRunHttp, ProgressSecondRunAndCancel) {
  Instance app;
  const fs::path root = app.tmp.path / "Kleidung" / "male";
  constexpr int kPieces = 12;
  for (int i = 0; i < kPieces; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "jbib_%03d_u.ydd", i);
    putFile(root / name, drawable(float(i + 1)));
    std::snprintf(name, sizeof name, "jbib_diff_%03d_a_uni.ytd", i);
    putFile(root / name, noiseDictionary(2048, kFmtDXT5, uint32_t(i)));
  }
  app.start({"--root", pathText(root.parent_path())});
  const Json items = app.itemsWhen(kPieces);
  std::vector<std::string> ids;
  for (const Json& it : items) ids.push_back(it["id"]);
  const Json idle = app.get("/api/shrink/progress").json;
  EXPECT_EQ(idle, (Json{{"running", false}, {"files", 0}, {"filesTotal", 0}, {"current", ""}}));

  // A fast machine may finish the run before the cancel arrives; then the
  // files are put back and the run tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto run = std::async(std::launch::async, [&] {
      httplib::Client c = app.client(300s);
      auto r = c.Post("/api/shrink", Json{{"ids", ids}, {"max", 1024}, {"dry", false}}.dump(), "application/json");
      return r ? Json::parse(r->body, nullptr, false) : Json();
    });
    Json p;
    for (int i = 0; i < 20000; ++i) {
      p = app.get("/api/shrink/progress").json;
      if (p["running"] == true || run.wait_for(0ms) == std::future_status::ready) break;
      std::this_thread::sleep_for(1ms);
    }
    if (p["running"] == true) {
      EXPECT_EQ(p["filesTotal"], kPieces);
      const testing::Reply busy = app.post("/api/shrink", Json{{"ids", ids}, {"max", 1024}}.dump());
      EXPECT_EQ(busy.status, 409);
      EXPECT_EQ(busy.json["error"], "Es werden bereits Texturen verkleinert. Warte, bis es fertig ist, oder brich ab.");
      EXPECT_EQ(app.post("/api/shrink/cancel", "{}").json, (Json{{"ok", true}}));
    }
    const Json reply = run.get();
    ASSERT_TRUE(reply.is_object());
    int written = 0;
    for (const Json& f : reply["files"]) {
      if (f["written"] == true) {
        ++written;
        ASSERT_EQ(app.post("/api/tex/" + f["id"].get<std::string>() + "/0/restore", "{}").status, 200);
      }
    }
    EXPECT_EQ(app.get("/api/shrink/progress").json, idle);
    if (reply["cancelled"] != true) {
      EXPECT_EQ(written, kPieces) << "a run that was not cancelled writes every file";
      continue;
    }
    // Stopped after the file it worked on: the rest untouched.
    EXPECT_LT(written, kPieces);
    EXPECT_EQ(reply["files"].size(), size_t(kPieces));
    return;
  }
  GTEST_SKIP() << "every run ended before its cancel arrived";
}

}  // namespace
}  // namespace vesk
