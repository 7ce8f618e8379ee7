// The editor routes against the real program: writing a texture into its
// dictionary with the one-time backup, restoring it, refusals that leave the
// file byte for byte as it was, and project documents per signed-in user.
#include "library/handlers_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fixture.h"
#include "formats/png.h"
#include "formats/ytd.h"
#include "libtest.h"
#include "library/projects.h"
#include "support/pictures.h"
#include "support/program.h"
#include "support/race.h"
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

// EXPECT is used because ASSERT cannot stand in a function that returns a value; after a failed
// encode the test goes on with whatever bytes were produced.
std::string pngOf(const Image& img) {
  std::vector<uint8_t> out;
  EXPECT_EQ(encodePNG(img, true, out), "");
  return std::string(out.begin(), out.end());
}

Image pattern(int w, int h, uint8_t seed) {
  Image img(w, h);
  // The cast wraps modulo 256: with seed 1 the bytes run 1, 8, 15 and so on, byte 36 is 253 and
  // byte 37 is 260 - 256 = 4. Two different seeds therefore differ in every byte, which lets a
  // comparison tell one write from another.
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
  // The position in this list is the last number in the texture routes, so reordering the entries
  // changes what every test below addresses.
  spec.textures = {fx::TextureSpec{"klar", 16, 8, kFmtA8R8G8B8, 1, 1},
                   fx::TextureSpec{"dxt", 32, 32, kFmtDXT5, -1, 2},
                   fx::TextureSpec{"alt", 16, 16, kFmtDXT3, -1, 3},
                   fx::TextureSpec{"kaputt", 8, 8, kFmtA8R8G8B8, 1, 4}};
  fx::Segments seg = fx::layoutYTD(spec);
  const uint64_t rec = seg.at.texture[3];
  seg.putBytes(rec + 0x80, std::vector<uint8_t>(256, 0));
  // The data pointer now names the record itself. An 8×8 A8R8G8B8 image takes 8 * 8 * 4 = 256
  // bytes, so storing its pixels overwrites the fields needed to find them again.
  seg.put64(rec + kTexDataAt, rec);
  return fx::packRSC7(seg);
}

// Two lossless textures of one size whose records point at the same pixels
// (shift 0) or at overlapping ones.
std::vector<uint8_t> sharedPixels(uint64_t shift) {
  fx::YtdSpec spec;
  spec.textures = {fx::TextureSpec{"eins", 16, 8, kFmtA8R8G8B8, 1, 1},
                   fx::TextureSpec{"zwei", 16, 8, kFmtA8R8G8B8, 1, 2}};
  fx::Segments seg = fx::layoutYTD(spec);
  seg.put64(seg.at.texture[1] + kTexDataAt, seg.at.textureData[0] + shift);
  return fx::packRSC7(seg);
}

// Names in dir ending in ".vesk-tmp": temporary files of a write-back.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 9 && n.compare(n.size() - 9, 9, ".vesk-tmp") == 0) out.push_back(n);
  }
  return out;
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
  EXPECT_EQ(readAll(toPath(backup())), original);
  EXPECT_TRUE(temporaries(root).empty());
  // The preview serves the written pixels, not the cached old ones.
  EXPECT_EQ(decodePng(app.get(tex + "?max=0").body).pix, first.pix);
  const std::string afterFirst = readAll(ytd);

  // A DXT5 texture of the same file: the backup stays the pre-edit file.
  r = app.post("/api/tex/" + id + "/0/1/write", pngOf(pattern(32, 32, 9)), "image/png");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["newBackup"], false);
  EXPECT_EQ(readAll(toPath(backup())), original);
  EXPECT_NE(readAll(ytd), afterFirst);
  EXPECT_EQ(decodePng(app.get(tex + "?max=0").body).pix, first.pix) << "other texture changed";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    r = app.post("/api/tex/" + id + "/0/restore", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["ok"], true);
    EXPECT_EQ(readAll(ytd), original);
    EXPECT_EQ(readAll(toPath(backup())), original);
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
    EXPECT_FALSE(fs::exists(toPath(backup())));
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
  EXPECT_EQ(readAll(toPath(backup())), original);
  EXPECT_TRUE(temporaries(root).empty());
}

// A picture for the write-back is checked against its texture by the size it
// declares: sixty bytes claiming 16384 x 16384 (a GiB of pixels) sent three
// at once are refused without decoding, and nothing changes on disk.
TEST_F(EditorHttp, PicturesDeclaringOtherSizesAreRefusedBeforeDecoding) {
  constexpr size_t MiB = size_t(1) << 20;
  startWith();
  const size_t idle = testing::peakRss(app.pid());
  ASSERT_GT(idle, 0u);
  const std::string write = "/api/tex/" + id + "/0/0/write";
  // columns: body, status, message
  const std::tuple<std::string, int, std::string> cases[] = {
      {testing::pngDeclaring(16384, 16384), 422, "Die Bildgröße (16384×16384) passt nicht zur Textur (16×8)."},
      {testing::pngDeclaring(65535, 8), 422, "Die Bildgröße (65535×8) passt nicht zur Textur (16×8)."},
      // The texture's own size, but no pixels behind the header.
      {testing::pngDeclaring(16, 8), 400, "Kein gültiges PNG"},
      {testing::jpegOf(16, 8), 400, "Kein gültiges PNG"},
  };
  for (const auto& [body, status, msg] : cases) {
    SCOPED_TRACE(msg);
    std::vector<testing::Reply> replies(3);
    std::vector<std::thread> senders;
    for (auto& r : replies) senders.emplace_back([&, &r = r] { r = app.post(write, body, "image/png"); });
    for (auto& t : senders) t.join();
    for (const auto& r : replies) {
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(r.json["error"], msg);
    }
    EXPECT_EQ(readAll(ytd), original);
    EXPECT_FALSE(fs::exists(toPath(backup())));
    EXPECT_TRUE(temporaries(root).empty());
  }
  const size_t peak = testing::peakRss(app.pid());
  std::cout << "three pictures declaring 16384 x 16384 at once: peak " << peak / MiB << " MiB, idle " << idle / MiB
            << " MiB\n";
  EXPECT_LT(peak, idle + 64 * MiB);
  // Whatever came in, no upload is left in the data folder.
  for (const auto& e : fs::directory_iterator(app.data))
    EXPECT_EQ(pathText(e.path().filename()).rfind("texture-upload", 0), std::string::npos) << e.path();
}

// The picture of a write-back may take 120 MiB; three at once would hold
// 360 MiB if their bodies were kept. Each here is the texture's PNG followed
// by junk up to the limit, which the decoder never reads.
TEST_F(EditorHttp, WriteBackPicturesAreNotHeldInMemory) {
  constexpr size_t MiB = size_t(1) << 20;
  startWith();
  const size_t idle = testing::peakRss(app.pid());
  std::string body = pngOf(pattern(16, 8, 5));
  body.resize(120 * MiB, 'j');
  std::vector<testing::Reply> replies(3);
  std::vector<std::thread> senders;
  for (auto& r : replies)
    senders.emplace_back([&, &r = r] { r = app.post("/api/tex/" + id + "/0/0/write", body, "image/png"); });
  for (auto& t : senders) t.join();
  for (const auto& r : replies) EXPECT_EQ(r.status, 200) << r.body;
  const size_t peak = testing::peakRss(app.pid());
  std::cout << "three write-backs of 120 MiB at once: peak " << peak / MiB << " MiB, idle " << idle / MiB << " MiB\n";
  EXPECT_LT(peak, idle + 100 * MiB);
  EXPECT_EQ(readAll(toPath(backup())), original);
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
  EXPECT_EQ(readAll(toPath(backup())), original);
  // Neither write undid the other.
  EXPECT_EQ(decodePng(app.get(tex0 + "?max=0").body).pix, a.pix);
  EXPECT_NE(decodePng(app.get(tex1 + "?max=0").body).pix, decodePng(before1).pix);
  EXPECT_TRUE(temporaries(root).empty());
}

// A pack can bring links under the names the write-back uses beside a
// dictionary. None of them is followed: a file outside the library is never
// written and never copied in.
TEST_F(EditorHttp, LinksBesideTheDictionaryAreNeverFollowed) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = app.tmp.path / "draussen";
  const std::string secret = "gehört nicht in die Bibliothek";
  testing::writeAll(outside / "ziel", secret);
  startWith();
  const std::string tex = "/api/tex/" + id + "/0/0";
  auto wrote = [&] { return app.post(tex + "/write", pngOf(pattern(16, 8, 7)), "image/png"); };
  const std::string refused = "Die Sicherung dieser Datei ist keine gewöhnliche Datei und wird nicht verwendet.";

  {
    SCOPED_TRACE("a backup that is a link (also a dangling one) is refused, nothing changes");
    for (const fs::path& to : {outside / "ziel", outside / "fehlt"}) {
      fs::create_symlink(to, toPath(backup()));
      auto r = wrote();
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.json["error"], refused);
      r = app.post("/api/tex/" + id + "/0/restore", "{}");
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.json["error"], refused);
      EXPECT_TRUE(readAll(ytd) == original) << "the dictionary changed";
      EXPECT_TRUE(fs::is_symlink(toPath(backup())));
      fs::remove(toPath(backup()));
    }
    fs::create_directories(toPath(backup()));
    EXPECT_EQ(wrote().status, 403);
    EXPECT_TRUE(readAll(ytd) == original) << "the dictionary changed";
    fs::remove(toPath(backup()));
  }
  {
    SCOPED_TRACE("a link under the former temporary name is left alone");
    fs::create_symlink(outside / "ziel", toPath(pathText(ytd) + ".vesk-tmp"));
    auto r = wrote();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(readAll(outside / "ziel"), secret);
    EXPECT_FALSE(fs::is_symlink(ytd));
    EXPECT_TRUE(readAll(toPath(backup())) == original);
    EXPECT_EQ(temporaries(root), std::vector<std::string>{"jbib_diff_000_a_uni.ytd.vesk-tmp"});
  }
  {
    SCOPED_TRACE("a dictionary that is itself a link: the link is replaced, its target stays");
    const std::string linked = readAll(ytd);
    testing::writeAll(outside / "echt.ytd", linked);
    fs::remove(ytd);
    fs::create_symlink(outside / "echt.ytd", ytd);
    const Json items = app.itemsWhen(1);  // the write-back rescanned; the list is current
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(app.post("/api/tex/" + items[0]["id"].get<std::string>() + "/0/restore", "{}").status, 200);
    EXPECT_TRUE(readAll(outside / "echt.ytd") == linked);
    EXPECT_FALSE(fs::is_symlink(ytd));
    EXPECT_TRUE(readAll(ytd) == original) << "the dictionary changed";
  }
}

// Two records pointing at one set of pixels: writing one texture would
// silently rewrite the other, so the file is refused untouched.
TEST_F(EditorHttp, TexturesSharingTheirPixelsAreRefused) {
  putFile(root / "jbib_diff_000_a_uni.ytd", sharedPixels(0));
  putFile(root / "jbib_diff_000_b_uni.ytd", sharedPixels(64));
  startWith();
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const fs::path file = root / (f == 0 ? "jbib_diff_000_a_uni.ytd" : "jbib_diff_000_b_uni.ytd");
    const std::string before = readAll(file);
    for (int t = 0; t < 2; ++t) {
      auto r = app.post("/api/tex/" + id + "/" + std::to_string(f) + "/" + std::to_string(t) + "/write",
                        pngOf(pattern(16, 8, 9)), "image/png");
      EXPECT_EQ(r.status, 422);
      EXPECT_EQ(r.json["error"],
                "Die Textur teilt ihre Pixeldaten mit einer anderen Textur und kann nicht zurückgeschrieben werden.");
    }
    EXPECT_TRUE(readAll(file) == before);
    EXPECT_FALSE(fs::exists(toPath(pathText(file) + ".vesk-backup")));
  }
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
  const fs::path file = app.data / "projects" / "u4242" / toPath(projectName(key) + "_0_1.json");
  EXPECT_EQ(readAll(file), doc);

  // Signed out, the local folder holds no such project.
  ASSERT_EQ(app.post("/api/auth/logout", "{}").status, 200);
  EXPECT_EQ(app.get(path).status, 404);
  ASSERT_EQ(put(path, "[]").status, 200);
  EXPECT_EQ(readAll(app.data / "projects" / "lokal" / toPath(projectName(key) + "_0_1.json")), "[]");
  EXPECT_EQ(readAll(file), doc);
}

// Saving one project from several requests at once: every read gets one
// complete version, and no save fails because another one ran beside it.
TEST_F(EditorHttp, ConcurrentProjectSavesNeverShowAHalfWrittenFile) {
  startWith();
  const std::string path = "/api/project/" + id + "/0/0";
  const auto bodies = testing::raceBodies(256 << 10, 3);
  ASSERT_EQ(put(path, bodies[0]).status, 200);
  const auto n = testing::raceReplace(app.port(), path, bodies, 4, 4, 40);
  RecordProperty("torn_reads", n.torn);
  RecordProperty("reads", n.reads);
  EXPECT_EQ(n.failedWrites, 0) << "of " << n.writes;
  EXPECT_EQ(n.torn, 0) << "of " << n.reads << " reads";
  for (const auto& e : fs::directory_iterator(app.data / "projects" / "lokal"))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// Noise that no PNG compresses: its PNG is larger than the pixels themselves.
Image noise(int w, int h) {
  Image img(w, h);
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i < img.pix.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(img.pix.data() + i, &x, std::min<size_t>(8, img.pix.size() - i));
  }
  return img;
}

// Textures beyond a preview's 4096 x 4096 open at their own size (a level
// below would make the write-back refuse the editor's image), and the PNG of
// such a texture is taken whole by the write-back, even one of noise.
TEST(LargeTextures, OpenAndWriteBackAtTheirOwnSize) {
  Instance app;
  const fs::path root = app.tmp.path / "Kleidung";
  fx::YtdSpec spec;
  spec.textures = {fx::TextureSpec{"eine_stufe", 4096, 8192, kFmtDXT1, 1, 1, true},
                   fx::TextureSpec{"kette", 8192, 4096, kFmtDXT5, -1, 2, true}};
  putFile(root / "jbib_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
  fx::PackOptions quick;
  quick.level = 1;  // large and only read back
  putFile(root / "jbib_diff_000_a_uni.ytd", fx::buildYTD(spec, quick));
  testing::writeRoots(app.data, {pathText(root)});
  app.start();
  const Json items = app.itemsWhen(1);
  ASSERT_EQ(items.size(), 1u);
  const std::string tex = "/api/tex/" + items[0]["id"].get<std::string>() + "/0/";
  // columns: texture, width, height at full size
  const std::tuple<int, int, int> sizes[] = {{0, 4096, 8192}, {1, 8192, 4096}};
  for (const auto& [t, w, h] : sizes) {
    SCOPED_TRACE(t);
    auto r = app.get(tex + std::to_string(t) + "?max=0");
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    const Image img = decodePng(r.body);
    EXPECT_EQ(img.w, w);
    EXPECT_EQ(img.h, h);
  }
  const std::string body = pngOf(noise(8192, 4096));
  ASSERT_GT(body.size(), size_t(8192) * 4096 * 4);
  auto r = app.post(tex + "1/write", body, "image/png");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["newBackup"], true);
  const Image after = decodePng(app.get(tex + "1?max=0").body);
  EXPECT_EQ(after.w, 8192);
  EXPECT_EQ(after.h, 4096);
}

TEST(ProjectName, ReplacesSeparatorsAndKeepsTheLast120Bytes) {
  EXPECT_EQ(projectName("abc123:male/sub\\jbib_000_u.ydd"), "abc123_male_sub_jbib_000_u.ydd");
  // The prefix has 7 bytes, so the key is 7 + 193 = 200 bytes long. Keeping the last 120 cuts off
  // the prefix and 73 of the x characters.
  const std::string longKey = "abc123:" + std::string(193, 'x');
  ASSERT_EQ(longKey.size(), 200u);
  EXPECT_EQ(projectName(longKey), std::string(120, 'x'));
  int f = -1, t = -1;
  // Columns: id, f, t, accepted.
  struct Case {
    const char *id, *f, *t;
    bool ok;
  };
  // 999 is the highest number accepted. Upper-case hex, a five-character id, an empty number and a
  // leading plus sign are refused, though some number parsers would take the plus.
  for (const Case& c : {Case{"0123456789abcd", "0", "999", true}, Case{"0123456789abcd", "1000", "0", false},
                        Case{"ABCDEF", "0", "0", false}, Case{"abcde", "0", "0", false},
                        Case{"0123456789abcd", "", "0", false}, Case{"0123456789abcd", "1", "+1", false}}) {
    SCOPED_TRACE(std::string(c.id) + " " + c.f + " " + c.t);
    EXPECT_EQ(validProjectRef(c.id, c.f, c.t, f, t), c.ok);
  }
}

}  // namespace
}  // namespace vesk
