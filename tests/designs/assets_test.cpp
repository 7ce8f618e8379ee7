// The design store: decoding and refusing pictures, text cleaning, updates,
// the index across restarts, designs from the online database, folder import
// and the HTTP routes of the real program.
#include "designs/assets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "formats/picture.h"
#include "formats/png.h"
#include "support/pictures.h"
#include "support/program.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;
using testing::jpegOf;
using testing::pngOf;

// A 1 x 1 GIF whose only pixel is colour 0 of the global table, red.
const std::string kGIF("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                       "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                       35);

// A GIF header announcing 4097 x 10 with nothing after it.
const std::string kHugeGIF("GIF89a\x01\x10\x0a\x00\x80\x00\x00", 13);

TEST(Assets, DecodesStoresAsPNGAndRefusesBadPictures) {
  TempDir tmp;
  auto s = AssetStore::openAssets(tmp.str());
  // {what, bytes, expected width (0 = refused), error}
  const struct {
    const char* what;
    std::string bytes;
    int w, h;
    const char* err;
  } cases[] = {
      {"png", pngOf(3, 2), 3, 2, ""},
      {"jpeg", jpegOf(5, 7), 5, 7, ""},
      {"gif", kGIF, 1, 1, ""},
      {"largest png", pngOf(4096, 1), 4096, 1, ""},
      {"png too wide", pngOf(4097, 10), 0, 0, "Das Bild ist zu groß (maximal 4096 × 4096)."},
      {"gif header too wide", kHugeGIF, 0, 0, "Das Bild ist zu groß (maximal 4096 × 4096)."},
      {"text", "kein Bild", 0, 0, "Das Bild kann nicht gelesen werden (erlaubt: PNG, JPG, GIF)."},
      {"cut png", pngOf(30, 30).substr(0, 60), 0, 0, "Das Bild kann nicht gelesen werden (erlaubt: PNG, JPG, GIF)."},
      {"cut jpeg", jpegOf(30, 30).substr(0, 40), 0, 0, "Das Bild kann nicht gelesen werden (erlaubt: PNG, JPG, GIF)."},
      {"empty", "", 0, 0, "Das Bild kann nicht gelesen werden (erlaubt: PNG, JPG, GIF)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AssetResult r = s->Add(c.bytes, c.what, "");
    if (c.w == 0) {
      EXPECT_FALSE(r.asset);
      EXPECT_EQ(r.error, c.err);
      continue;
    }
    ASSERT_TRUE(r.asset) << r.error;
    EXPECT_EQ(r.asset->w, c.w);
    EXPECT_EQ(r.asset->h, c.h);
    EXPECT_EQ(r.asset->id.size(), 14u);
    EXPECT_TRUE(validAssetID(r.asset->id));
    // Whatever came in, a PNG of the same size lies on disk.
    std::string file = readAll(toPath(s->filePath(r.asset->id)));
    Image back;
    ASSERT_EQ(decodePNG(reinterpret_cast<const uint8_t*>(file.data()), file.size(), back), "");
    EXPECT_EQ(back.w, c.w);
    EXPECT_EQ(back.h, c.h);
  }
  EXPECT_EQ(s->List().size(), 4u);
  // The GIF's pixel arrives red and opaque.
  for (const Asset& a : s->List()) {
    if (a.name != "gif") continue;
    std::string file = readAll(toPath(s->filePath(a.id)));
    Image px;
    decodePNG(reinterpret_cast<const uint8_t*>(file.data()), file.size(), px);
    EXPECT_EQ(px.pix, (std::vector<uint8_t>{255, 0, 0, 255}));
  }
}

TEST(Assets, CleansTextsUpdatesAndSurvivesRestart) {
  TempDir tmp;
  auto s = AssetStore::openAssets(tmp.str());
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "ä";
  // {name, cat, stored name, stored cat}
  const struct {
    std::string name, cat, wantName, wantCat;
  } cases[] = {
      {"  Logo  ", " Badges ", "Logo", "Badges"},
      {"   ", "\t", "Design", "Eigene"},
      {umlauts, std::string(50, 'k'), umlauts.substr(0, 160), std::string(40, 'k')},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s->Add(pngOf(2, 2), c.name, c.cat);
    ASSERT_TRUE(r.asset);
    EXPECT_EQ(r.asset->name, c.wantName);
    EXPECT_EQ(r.asset->cat, c.wantCat);
    ids.push_back(r.asset->id);
  }
  std::vector<std::string> tags;
  for (int i = 0; i < 25; ++i) tags.push_back(i == 2 ? "   " : "t" + std::to_string(i));
  auto u = s->Update(ids[0], " ", "Neu", tags).asset;
  ASSERT_TRUE(u);
  EXPECT_EQ(u->name, "Logo");  // empty name keeps the old one
  EXPECT_EQ(u->cat, "Neu");
  ASSERT_EQ(u->tags.size(), 20u);
  EXPECT_EQ(u->tags[2], "t3");  // the blank tag is dropped, the next ones move up
  EXPECT_EQ(u->tags[19], "t20");
  u = s->Update(ids[0], "", "", {}).asset;
  EXPECT_TRUE(u->tags.empty());
  EXPECT_EQ(s->Update("nichtda", "x", "y", {}).status, 404);
  EXPECT_TRUE(s->Delete(ids[1]).asset);
  EXPECT_EQ(s->Delete(ids[1]).status, 404);
  EXPECT_FALSE(fs::exists(toPath(s->filePath(ids[1]))));

  // A record whose picture is gone is dropped on the next start.
  fs::remove(toPath(s->filePath(ids[2])));
  auto again = AssetStore::openAssets(tmp.str());
  auto list = again->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, ids[0]);
  EXPECT_EQ(list[0].cat, "Neu");
}

TEST(Assets, OnlineDesignsNeverReplaceOwnOnes) {
  TempDir tmp;
  auto s = AssetStore::openAssets(tmp.str());
  auto own = s->Add(pngOf(4, 4), "Eigenes", "Eigene");
  ASSERT_TRUE(own.asset);
  EXPECT_EQ(s->PutOnline("00aabbccddeeff", "", "", pngOf(5, 6)), "");
  EXPECT_EQ(s->PutOnline("00aabbccddeef0", "Wappen", "Team", "kein png"), "Ungültiges Logo");
  EXPECT_EQ(s->PutOnline("00aabbccddeef1", "Zu groß", "Team", pngOf(4097, 1)), "Ungültiges Logo");
  EXPECT_EQ(s->PutOnline("../../x", "Pfad", "Team", pngOf(2, 2)), "Ungültiges Logo");
  auto list = s->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Logo");  // newest first; empty texts get the online defaults
  EXPECT_EQ(list[0].cat, "Online");
  EXPECT_TRUE(list[0].online);
  EXPECT_EQ(list[0].w, 5);
  // An online logo under the id of an own design changes nothing of it.
  const std::string ownFile = testing::readAll(toPath(s->filePath(own.asset->id)));
  EXPECT_EQ(s->PutOnline(own.asset->id, "Fremd", "Team", pngOf(7, 7)),
            "Ein eigenes Design hat dieselbe Kennung, nicht übernommen");
  EXPECT_TRUE(testing::readAll(toPath(s->filePath(own.asset->id))) == ownFile);
  s->DeleteOnline(own.asset->id);
  EXPECT_TRUE(s->Has(own.asset->id));
  EXPECT_FALSE(s->List()[1].online);
  EXPECT_EQ(s->List()[1].name, "Eigenes");
  s->DeleteOnline("00aabbccddeeff");
  EXPECT_FALSE(s->Has("00aabbccddeeff"));
  EXPECT_FALSE(fs::exists(toPath(s->filePath("00aabbccddeeff"))));
}

TEST(Assets, FolderImportCountsAndSkips) {
  TempDir tmp, src;
  auto s = AssetStore::openAssets(tmp.str());
  const std::string png = pngOf(2, 2);
  for (int i = 0; i < 600; ++i) writeAll(src.path / "Logos" / toPath("bild" + std::to_string(1000 + i) + ".png"), png);
  writeAll(src.path / "Logos" / "liesmich.txt", "kein Bild");            // neither imported nor counted
  writeAll(src.path / "Logos" / "kaputt.jpg", "kein Bild");              // counted as skipped, not reached
  writeAll(src.path / ".git" / "versteckt.png", png);                    // hidden folder
  writeAll(src.path / "$RECYCLE.BIN" / "weg.png", png);                  // system folder
  ImportCount n = s->ImportFolder(pathText(src.path / "Logos"));
  EXPECT_EQ(n.added, 500);
  EXPECT_EQ(n.skipped, 101);
  auto list = s->List();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.back().cat, "Logos");

  TempDir tmp2;
  auto t = AssetStore::openAssets(tmp2.str());
  writeAll(src.path / "Neu" / "A.GIF", kGIF);
  writeAll(src.path / "Neu" / "Unter" / "b.jpeg", jpegOf(3, 3));
  writeAll(src.path / "Neu" / "c.jpg", "kaputt");
  n = t->ImportFolder(pathText(src.path / "Neu"));
  EXPECT_EQ(n.added, 2);
  EXPECT_EQ(n.skipped, 1);
  std::set<std::string> seen;
  for (const Asset& a : t->List()) seen.insert(a.cat + "/" + a.name);
  EXPECT_EQ(seen, (std::set<std::string>{"Neu/A", "Unter/b"}));
}

// Pictures that declare sizes they do not hold, sent ten at once: each is
// refused, and the decodes together stay within the program's decode budget
// instead of each taking what its header claims.
TEST(AssetRoutes, HostilePicturesAtOnceStayBounded) {
  constexpr size_t MiB = size_t(1) << 20;
  testing::Instance inst;
  inst.start();
  const size_t idle = testing::peakRss(inst.pid());
  ASSERT_GT(idle, 0u);
  // columns: what, body, expected error; each sent ten times at once
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"PNG declaring 4096 x 4096", testing::pngDeclaring(4096, 4096),
       "Das Bild kann nicht gelesen werden (erlaubt: PNG, JPG, GIF)."},
      {"PNG declaring 16384 x 16384", testing::pngDeclaring(16384, 16384), "Das Bild ist zu groß (maximal 4096 × 4096)."},
      // A whole frame of 12000 x 12000 behind a screen of one pixel.
      {"GIF frame far larger than its screen",
       testing::gifOf(1, 1, {testing::GifFrame{0, 0, 12000, 12000}}), "Das Bild ist zu groß (maximal 4096 × 4096)."},
  };
  for (const auto& [what, body, err] : cases) {
    SCOPED_TRACE(what);
    std::vector<std::thread> senders;
    std::vector<testing::Reply> replies(10);
    for (auto& r : replies) senders.emplace_back([&, &r = r] { r = inst.post("/api/assets?name=x", body, "image/png"); });
    for (auto& t : senders) t.join();
    for (const auto& r : replies) {
      EXPECT_EQ(r.status, 422);
      EXPECT_EQ(r.json["error"], err);
    }
    const size_t peak = testing::peakRss(inst.pid());
    std::cout << what << " (" << body.size() << " bytes) ten at once: peak " << peak / MiB << " MiB, idle "
              << idle / MiB << " MiB\n";
    EXPECT_LT(peak, idle + 300 * MiB);
  }
  EXPECT_EQ(inst.get("/api/assets").json, Json::array());
  for (const auto& e : fs::directory_iterator(inst.data / "assets"))
    EXPECT_EQ(pathText(e.path().filename()), "index.json") << "nothing else is left in the store";
}

TEST(AssetRoutes, UploadServeUpdateDeleteImport) {
  testing::Instance inst;
  inst.start();
  auto c = inst.client();
  auto r = c.Post("/api/assets?name=Stern&cat=Badges", jpegOf(6, 3), "application/octet-stream");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json a = Json::parse(r->body);
  EXPECT_EQ(a["name"], "Stern");
  EXPECT_EQ(a["w"], 6);
  EXPECT_FALSE(a.contains("online"));
  const std::string id = a["id"];

  auto file = c.Get("/api/asset/" + id + "?dl=1");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(file->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(file->body.substr(1, 3), "PNG");
  // The file's time as Last-Modified; a copy of that time or later needs no body.
  const std::string modified = file->get_header_value("Last-Modified");
  EXPECT_TRUE(std::regex_match(modified, std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)")))
      << modified;
  // columns: If-Modified-Since, status
  const std::pair<std::string, int> conditions[] = {
      {modified, 304}, {"Fri, 01 Jan 2100 00:00:00 GMT", 304}, {"Thu, 01 Jan 1970 00:00:00 GMT", 200}, {"gestern", 200}};
  for (const auto& [since, status] : conditions) {
    SCOPED_TRACE(since);
    auto g = c.Get("/api/asset/" + id, {{"If-Modified-Since", since}});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->status, status);
    EXPECT_EQ(g->body.empty(), status == 304);
  }
  // Not hexadecimal, or 5 and 33 digits: plain 404 even when such a file exists.
  writeAll(inst.data / "assets" / "xyz.png", pngOf(1, 1));
  for (std::string bad : {std::string("xyz"), std::string(5, 'a'), std::string(33, 'a'), std::string("00000000000000")}) {
    SCOPED_TRACE(bad);
    auto g = c.Get("/api/asset/" + bad);
    EXPECT_EQ(g->status, 404);
  }

  // {body, status, error}
  const struct {
    std::string body;
    int status;
    const char* err;
  } uploads[] = {
      {"", 400, "Keine Bilddaten"},
      {"kein Bild", 422, "Das Bild kann nicht gelesen werden (erlaubt: PNG, JPG, GIF)."},
      {pngOf(4097, 10), 422, "Das Bild ist zu groß (maximal 4096 × 4096)."},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.err);
    auto res = inst.post("/api/assets", u.body, "application/octet-stream");
    EXPECT_EQ(res.status, u.status);
    EXPECT_EQ(res.json["error"], u.err);
  }

  auto up = inst.post("/api/assets/" + id, R"({"name": "Neuer Stern", "cat": "", "tags": ["a", " b "]})");
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.json["name"], "Neuer Stern");
  EXPECT_EQ(up.json["cat"], "Badges");
  EXPECT_EQ(up.json["tags"], (Json{"a", "b"}));
  for (const char* bad : {"kaputt", R"({"tags": "a"})", R"({"tags": {"a": 1}})", R"({"tags": ["a", 5]})"}) {
    SCOPED_TRACE(bad);
    auto res = inst.post("/api/assets/" + id, bad);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json["error"], "Ungültige Anfrage");
  }
  EXPECT_EQ(inst.get("/api/assets").json[0]["tags"], (Json{"a", "b"}));  // unchanged by the refusals
  EXPECT_EQ(inst.post("/api/assets/0000aa", "{}").json["error"], "Design nicht gefunden");

  // {body, error} of the folder import
  const struct {
    std::string body;
    const char* err;
  } imports[] = {
      {"kaputt", "Ungültige Anfrage"},
      {R"({"path": ""})", "Ungültige Anfrage"},
      {Json{{"path", pathText(inst.tmp.path / "gibtsnicht")}}.dump(), "Dieser Ordner existiert nicht."},
  };
  for (const auto& im : imports) {
    SCOPED_TRACE(im.body);
    auto res = inst.post("/api/assets/import", im.body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json["error"], im.err);
  }
  writeAll(inst.tmp.path / "bilder" / "eins.png", pngOf(2, 2));
  writeAll(inst.tmp.path / "bilder" / "zwei.gif", kGIF);
  auto im = inst.post("/api/assets/import", Json{{"path", pathText(inst.tmp.path / "bilder")}}.dump());
  EXPECT_EQ(im.json, (Json{{"added", 2}, {"skipped", 0}}));
  EXPECT_EQ(inst.get("/api/assets").json.size(), 3u);

  httplib::Client d = inst.client();
  auto del = d.Delete("/api/assets/" + id);
  EXPECT_EQ(del->status, 200);
  EXPECT_EQ(d.Delete("/api/assets/" + id)->status, 404);
  EXPECT_EQ(d.Delete("/api/assets/xyz")->status, 404);
  EXPECT_EQ(c.Get("/api/asset/" + id)->status, 404);
}

// Names that are not UTF-8 (a query value, a Latin-1 file name) are kept
// with U+FFFD in their place, and every design after them survives a
// restart; a save that fails answers 500 and changes nothing.
TEST(AssetRoutes, BrokenNamesAndFailedSavesLoseNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "names that are not UTF-8 exist only on Linux (Windows names are UTF-16)";
#endif
  testing::Instance inst;
  inst.start();
  const std::string fffd = "\xEF\xBF\xBD";
  auto r = inst.post("/api/assets?name=%FF%FE%00&cat=Gr%FC%DFe", pngOf(2, 2), "application/octet-stream");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["name"], fffd + fffd + std::string(1, '\0'));
  EXPECT_EQ(r.json["cat"], "Gr" + fffd + fffd + "e");
  for (int i = 0; i < 9; ++i)
    ASSERT_EQ(inst.post("/api/assets?name=Logo" + std::to_string(i), pngOf(2, 2), "application/octet-stream").status,
              200);
  // The picked folder's path comes as JSON text (UTF-8); the names below it are the disk's.
  writeAll(inst.tmp.path / "Ordner" / "Unter\xE4" / "Wappen\xFC.png", pngOf(3, 3));
  auto im = inst.post("/api/assets/import", Json{{"path", pathText(inst.tmp.path / "Ordner")}}.dump());
  ASSERT_EQ(im.status, 200) << im.body;
  EXPECT_EQ(im.json["added"], 1);
  inst.stop();
  inst.start();
  const Json list = inst.get("/api/assets").json;
  ASSERT_EQ(list.size(), 11u) << list.dump();
  EXPECT_EQ(list[0]["name"], "Wappen" + fffd);
  EXPECT_EQ(list[0]["cat"], "Unter" + fffd);

  // An obstacle where the index goes makes every save fail.
  const std::string id = list[1]["id"];
  fs::rename(inst.data / "assets" / "index.json", inst.data / "index.aside");
  fs::create_directories(inst.data / "assets" / "index.json" / "x");
  const auto files = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(inst.data / "assets")) n += e.path().extension() == ".png";
    return n;
  };
  const size_t pngs = files();
  httplib::Client c = inst.client();
  // Columns: what is asked, its reply.
  const std::pair<const char*, std::function<httplib::Result()>> changes[] = {
      {"add", [&] { return c.Post("/api/assets?name=Neu", pngOf(2, 2), "application/octet-stream"); }},
      {"update", [&] { return c.Post("/api/assets/" + id, R"({"name": "Anders", "tags": ["t"]})", "application/json"); }},
      {"delete", [&] { return c.Delete("/api/assets/" + id); }},
  };
  writeAll(inst.tmp.path / "mehr" / "bild.png", pngOf(2, 2));
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    auto res = change();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(Json::parse(res->body)["error"], "Die Designliste konnte nicht gespeichert werden: " + std::string(std::strerror(EISDIR)));
    EXPECT_EQ(inst.get("/api/assets").json, list);
    EXPECT_EQ(files(), pngs);
  }
  auto failed = inst.post("/api/assets/import", Json{{"path", pathText(inst.tmp.path / "mehr")}}.dump());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(inst.get("/api/assets").json, list);
  EXPECT_EQ(files(), pngs);
}

// The folder import follows no link: a link to the folder itself, or to a
// folder or file outside it, adds nothing, and the walk ends at once. A tree
// deeper than the bound is walked only to the bound.
TEST(AssetRoutes, FolderImportFollowsNoLinks) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  testing::Instance inst;
  inst.start();
  const fs::path pick = inst.tmp.path / "Logos", outside = inst.tmp.path / "draussen";
  for (const char* n : {"a.png", "b.png", "c.png"}) writeAll(pick / toPath(n), pngOf(2, 2));
  writeAll(outside / "fremd.png", pngOf(2, 2));
  fs::create_symlink(pick, pick / "schleife");
  fs::create_symlink(pick, pick / "schleife2");
  fs::create_symlink(outside, pick / "raus");
  fs::create_symlink(outside / "fremd.png", pick / "fremd.png");
  auto r = inst.post("/api/assets/import", Json{{"path", pathText(pick)}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (Json{{"added", 3}, {"skipped", 0}}));

  fs::path deep = inst.tmp.path / "Tief";
  for (int i = 0; i <= kImportMaxDepth; ++i) deep /= toPath("d" + std::to_string(i));
  writeAll(deep / "zu-tief.png", pngOf(2, 2));
  writeAll(deep.parent_path() / "gerade-noch.png", pngOf(2, 2));
  r = inst.post("/api/assets/import", Json{{"path", pathText(inst.tmp.path / "Tief")}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (Json{{"added", 1}, {"skipped", 0}, {"stopped", true}}));
}

}  // namespace
}  // namespace vesk
