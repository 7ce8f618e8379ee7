// The editor routes against the real program: writing a texture into its
// dictionary with the one-time backup, restoring it, refusals that leave the
// file byte for byte as it was, and project documents per signed-in user.
#include "library/handlers_editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fixture.h"
#include "formats/png.h"
#include "formats/ytd.h"
#include "library/projects.h"
#include "support/program.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace fx = fixture;
using testing::Instance;
using testing::readAll;

void putFile(const fs::path& p, const std::vector<uint8_t>& bytes) { ASSERT_EQ(fx::writeFile(pathText(p), bytes), ""); }

std::string pngOf(const Image& img) {
  std::vector<uint8_t> out;
  EXPECT_EQ(encodePNG(img, true, out), "");
  return std::string(out.begin(), out.end());
}

Image pattern(int w, int h, uint8_t seed) {
  Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t(i * 7 + seed);
  return img;
}

Image decodePng(const std::string& body) {
  Image img;
  EXPECT_EQ(decodePNG(reinterpret_cast<const uint8_t*>(body.data()), body.size(), img), "");
  return img;
}

// A dictionary with a lossless texture, a DXT5 one, a DXT3 one the encoder
// cannot write, and one whose pixel chain covers its own record (so a write
// cannot be read back).
std::vector<uint8_t> dictionary() {
  fx::YtdSpec spec;
  spec.textures = {fx::TextureSpec{"klar", 16, 8, kFmtA8R8G8B8, 1, 1},
                   fx::TextureSpec{"dxt", 32, 32, kFmtDXT5, -1, 2},
                   fx::TextureSpec{"alt", 16, 16, kFmtDXT3, -1, 3},
                   fx::TextureSpec{"kaputt", 8, 8, kFmtA8R8G8B8, 1, 4}};
  fx::Segments seg = fx::layoutYTD(spec);
  const uint64_t rec = seg.at.texture[3];
  seg.putBytes(rec + 0x80, std::vector<uint8_t>(256, 0));
  seg.put64(rec + kTexDataAt, rec);
  return fx::packRSC7(seg);
}

class EditorHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    root = app.tmp.path / "Kleidung";
    putFile(root / "jbib_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
    putFile(root / "jbib_diff_000_a_uni.ytd", dictionary());
    Json lib = {{"roots", {pathText(root)}}, {"meta", Json::object()}};
    fs::create_directories(app.data);
    testing::writeAll(app.data / "library.json", lib.dump());
  }
  void startWith(const std::string& authFile = "") {
    if (!authFile.empty()) {
      fs::create_directories(app.data);
      testing::writeAll(app.data / "auth.json", authFile);
    }
    app.start();
    Json items = app.itemsWhen(1);
    ASSERT_EQ(items.size(), 1u);
    id = items[0]["id"].get<std::string>();
    key = items[0]["key"].get<std::string>();
    ytd = root / "jbib_diff_000_a_uni.ytd";
    original = readAll(ytd);
  }
  testing::Reply put(const std::string& path, const std::string& body) {
    auto c = app.client();
    auto r = c.Put(path, body, "application/json");
    testing::Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.json = Json::parse(r->body, nullptr, false);
    return out;
  }
  std::string backup() const { return pathText(ytd) + ".vesk-backup"; }

  Instance app;
  fs::path root, ytd;
  std::string id, key, original;
};

TEST_F(EditorHttp, WriteKeepsTheFirstBackupAndRestoreBringsBackTheExactBytes) {
  startWith();
  const std::string tex = "/api/tex/" + id + "/0/0";
  const Image before = decodePng(app.get(tex + "?max=0").body);  // now cached
  ASSERT_EQ(before.w, 16);

  const Image first = pattern(16, 8, 1);
  auto r = app.post(tex + "/write", pngOf(first), "image/png");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["ok"], true);
  EXPECT_EQ(r.json["newBackup"], true);
  EXPECT_EQ(r.json["backup"], "jbib_diff_000_a_uni.ytd.vesk-backup");
  EXPECT_EQ(readAll(backup()), original);
  EXPECT_FALSE(fs::exists(pathText(ytd) + ".vesk-tmp"));
  // The preview serves the written pixels, not the cached old ones.
  EXPECT_EQ(decodePng(app.get(tex + "?max=0").body).pix, first.pix);
  const std::string afterFirst = readAll(ytd);

  // A DXT5 texture of the same file: the backup stays the pre-edit file.
  r = app.post("/api/tex/" + id + "/0/1/write", pngOf(pattern(32, 32, 9)), "image/png");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["newBackup"], false);
  EXPECT_EQ(readAll(backup()), original);
  EXPECT_NE(readAll(ytd), afterFirst);
  EXPECT_EQ(decodePng(app.get(tex + "?max=0").body).pix, first.pix) << "other texture changed";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    r = app.post("/api/tex/" + id + "/0/restore", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["ok"], true);
    EXPECT_EQ(readAll(ytd), original);
    EXPECT_EQ(readAll(backup()), original);
    EXPECT_EQ(decodePng(app.get(tex + "?max=0").body).pix, before.pix);
  }
}

TEST_F(EditorHttp, RefusedWritesLeaveFileAndBackupUntouched) {
  startWith();
  const std::string base = "/api/tex/" + id + "/0/";
  // Columns: route, body, status, message.
  struct Case {
    std::string path, body;
    int status;
    std::string msg;
  };
  const std::string later = " kann noch nicht zurückgeschrieben werden. Exportiere die Textur als PNG.";
  const Case cases[] = {
      {base + "0/write", "kein Bild", 400, "Kein gültiges PNG"},
      {base + "0/write", "", 400, "Kein gültiges PNG"},
      {base + "0/write", pngOf(pattern(16, 16, 1)), 422, "Die Bildgröße (16×16) passt nicht zur Textur (16×8)."},
      {base + "2/write", pngOf(pattern(16, 16, 1)), 422, "Das Texturformat DXT3" + later},
      {base + "4/write", pngOf(pattern(16, 8, 1)), 404, "Textur nicht gefunden"},
      {"/api/tex/" + id + "/1/0/write", pngOf(pattern(16, 8, 1)), 404, "Textur nicht gefunden"},
      {"/api/tex/00000000000000/0/0/write", pngOf(pattern(16, 8, 1)), 404, "Eintrag nicht gefunden"},
      {"/api/tex/" + id + "/7/restore", "{}", 404, "Textur nicht gefunden"},
      {base + "restore", "{}", 404, "Es gibt keine Sicherung für diese Datei."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.msg);
    auto r = app.post(c.path, c.body, "image/png");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json["error"], c.msg);
    EXPECT_EQ(readAll(ytd), original);
    EXPECT_FALSE(fs::exists(backup()));
  }

  // A failed verification after a successful write: file and backup stay
  // exactly as the first write left them.
  ASSERT_EQ(app.post(base + "0/write", pngOf(pattern(16, 8, 3)), "image/png").status, 200);
  const std::string written = readAll(ytd);
  Image white(8, 8);
  std::fill(white.pix.begin(), white.pix.end(), 255);
  auto r = app.post(base + "3/write", pngOf(white), "image/png");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json["error"].get<std::string>().rfind("Prüfung fehlgeschlagen", 0), 0u) << r.body;
  EXPECT_EQ(readAll(ytd), written);
  EXPECT_EQ(readAll(backup()), original);
  EXPECT_FALSE(fs::exists(pathText(ytd) + ".vesk-tmp"));
}

TEST_F(EditorHttp, ParallelWritesToOneFileKeepBoth) {
  startWith();
  const std::string tex0 = "/api/tex/" + id + "/0/0", tex1 = "/api/tex/" + id + "/0/1";
  const std::string before1 = app.get(tex1 + "?max=0").body;
  const Image a = pattern(16, 8, 5);
  testing::Reply ra, rb;
  std::thread first([&] { ra = app.post(tex0 + "/write", pngOf(a), "image/png"); });
  std::thread second([&] { rb = app.post(tex1 + "/write", pngOf(pattern(32, 32, 6)), "image/png"); });
  first.join();
  second.join();
  ASSERT_EQ(ra.status, 200) << ra.body;
  ASSERT_EQ(rb.status, 200) << rb.body;
  EXPECT_NE(ra.json["newBackup"], rb.json["newBackup"]) << "exactly one of them made the backup";
  EXPECT_EQ(readAll(backup()), original);
  // Neither write undid the other.
  EXPECT_EQ(decodePng(app.get(tex0 + "?max=0").body).pix, a.pix);
  EXPECT_NE(decodePng(app.get(tex1 + "?max=0").body).pix, decodePng(before1).pix);
  EXPECT_FALSE(fs::exists(pathText(ytd) + ".vesk-tmp"));
}

TEST_F(EditorHttp, ProjectsAreKeptPerUser) {
  startWith(R"({"clientId":"","user":{"id":"4242","name":"Mia"}})");
  const std::string path = "/api/project/" + id + "/0/1";
  // Columns: route, body, status, message (PUT when body is set).
  auto r = app.get(path);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json["error"], "Kein gespeichertes Projekt");
  r = put(path, "{nicht json");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json["error"], "Ungültige Projektdaten");
  const std::vector<std::string> refused = {"/api/project/" + id + "/1000/0", "/api/project/" + id + "/0/-1",
                                            "/api/project/zz" + id + "/0/0", "/api/project/abcdef/0/0"};
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(put(bad, "{}").json["error"], "Eintrag nicht gefunden");
    EXPECT_EQ(app.get(bad).status, 404);
  }

  ASSERT_EQ(put(path, "{}").status, 200);
  const std::string doc = R"({"v":1,"W":16,"H":8,"layers":[{"id":"L1","kind":"base"}]})";
  r = put(path, doc);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["ok"], true);
  r = app.get(path);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, doc);
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  const fs::path file = app.data / "projects" / "u4242" / (projectName(key) + "_0_1.json");
  EXPECT_EQ(readAll(file), doc);

  // Signed out, the local folder holds no such project.
  ASSERT_EQ(app.post("/api/auth/logout", "{}").status, 200);
  EXPECT_EQ(app.get(path).status, 404);
  ASSERT_EQ(put(path, "[]").status, 200);
  EXPECT_EQ(readAll(app.data / "projects" / "lokal" / (projectName(key) + "_0_1.json")), "[]");
  EXPECT_EQ(readAll(file), doc);
}

TEST(ProjectName, ReplacesSeparatorsAndKeepsTheLast120Bytes) {
  EXPECT_EQ(projectName("abc123:male/sub\\jbib_000_u.ydd"), "abc123_male_sub_jbib_000_u.ydd");
  const std::string longKey = "abc123:" + std::string(193, 'x');
  ASSERT_EQ(longKey.size(), 200u);
  EXPECT_EQ(projectName(longKey), std::string(120, 'x'));
  int f = -1, t = -1;
  // Columns: id, f, t, accepted.
  struct Case {
    const char *id, *f, *t;
    bool ok;
  };
  for (const Case& c : {Case{"0123456789abcd", "0", "999", true}, Case{"0123456789abcd", "1000", "0", false},
                        Case{"ABCDEF", "0", "0", false}, Case{"abcde", "0", "0", false},
                        Case{"0123456789abcd", "", "0", false}, Case{"0123456789abcd", "1", "+1", false}}) {
    SCOPED_TRACE(std::string(c.id) + " " + c.f + " " + c.t);
    EXPECT_EQ(validProjectRef(c.id, c.f, c.t, f, t), c.ok);
  }
}

}  // namespace
}  // namespace vesk
