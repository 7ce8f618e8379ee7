// Black-box tests of the library routes: the real program with a temporary
// data folder, home folder and clothing root, spoken to over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "fixtures/fixture.h"
#include "library/library.h"
#include "library/names.h"
#include "support/process.h"
#include "support/program.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace std::chrono_literals;
using testing::Instance;
using testing::TempDir;

// writeFile reports an error as text, so an empty string means success. ASSERT_EQ needs a void
// function and leaves only put() itself: the caller carries on after a failed write.
void put(const fs::path& p, const std::vector<uint8_t>& bytes) { ASSERT_EQ(fixture::writeFile(pathText(p), bytes), ""); }

// The spec is the default one, so the files made here are meant to be equal byte for byte. The
// duplicate findings expected in the item list rest on that.
std::vector<uint8_t> drawable() { return fixture::buildYDD(fixture::YddSpec{}); }
std::vector<uint8_t> dictionary() { return fixture::buildYTD(fixture::YtdSpec{}); }

// Percent-encodes a query value.
std::string urlQuery(const std::string& v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: a byte above 0x7F as a signed char would give a negative
  // index into hex and an invalid argument to isalnum. A space (0x20) becomes %20, and "ü" in
  // UTF-8 (C3 BC) becomes %C3%BC. The slash stays as it is, while a Windows drive's colon becomes
  // %3A.
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Only the eight signature bytes are real PNG; the rest is plain text. The upload test expects
// this body to be accepted, so it must not be used where an image is really decoded.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "Bilddaten";

// One running program and one set of folders serve all tests of the suite. A test that adds
// folders, overrides or metadata has to take them back, because the others wait for a list of
// exactly two visible items.
class LibraryHttp : public ::testing::Test {
 protected:
  // The order matters: the clothing files, library.json and the environment all have to be in
  // place before start(), so that the program finds them when it comes up.
  static void SetUpTestSuite() {
    app = new Instance();
    home = app->tmp.path / "home";
    data = app->data;
    root = app->tmp.path / "Kleidung";
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "Downloads");
    // Documents is a plain file on purpose. The folder browser test expects only Desktop and
    // Downloads among the quick places, so a name that exists but is no folder must be left out.
    testing::writeAll(home / "Documents", "eine Datei, kein Ordner");
    put(root / "jbib_000_u.ydd", drawable());
    put(root / "jbib_diff_000_a_uni.ytd", dictionary());
    put(root / "lowr_001_u.ydd", drawable());
    put(root / "versteckt" / "feet_002_u.ydd", drawable());
    // The hidden set is kept by key; the key of a file is known before any scan.
    const std::string hiddenKey = shortHash(pathText(root), 6) + ":versteckt/feet_002_u.ydd";
    // The root goes through jsonQuote because a Windows path contains backslashes, which JSON
    // needs escaped. The hidden set maps the key to true.
    testing::writeAll(data / "library.json", R"({"roots":[)" + testing::jsonQuote(pathText(root)) + R"(],"meta":{},"hidden":{")" +
                                                 hiddenKey + R"(":true}})");
    // A stand-in file manager that records what it was asked to show.
    testing::writeAll(app->tmp.path / "bin" / "gdbus", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/gezeigt.txt\"\n");
    // Without the execute bit the lookup through PATH would pass over the script.
    fs::permissions(app->tmp.path / "bin" / "gdbus", fs::perms(0755));
#ifdef _WIN32
    testing::setEnv("USERPROFILE", pathText(home));
#else
    testing::setEnv("HOME", pathText(home));
    // The bus address names a socket that is not there, which keeps a test run away from the
    // session bus of the person running it.
    testing::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nirgends");
    testing::setEnv("PATH", pathText(app->tmp.path / "bin") + ":/usr/bin:/bin");
#endif
    app->start();
  }
  static void TearDownTestSuite() { delete app; }
  httplib::Client client() { return app->client(20s); }
  // The item list once it has `n` items (a scan runs in the background).
  OJson itemsWhen(size_t n) {
    // Polls up to 500 times with 20 ms between, so about ten seconds plus the time of the
    // requests. The size must match exactly, not just be reached. After a timeout the failure is
    // recorded but the last list is still returned, so callers that index into it should check the
    // size first.
    auto c = client();
    OJson items;
    for (int i = 0; i < 500; ++i) {
      auto r = c.Get("/api/items");
      if (r && r->status == 200) {
        items = OJson::parse(r->body);
        if (items.size() == n) return items;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "item list never reached " << n << " items: " << items.dump();
    return items;
  }
  // Works only while exactly two items are visible. If the name is missing, the failure is
  // recorded and an empty id comes back, which makes the requests that follow fail too.
  std::string idOf(const std::string& name) {
    for (const auto& it : itemsWhen(2))
      if (it["name"] == name) return it["id"];
    ADD_FAILURE() << "no item " << name;
    return {};
  }
  // The status is -1 when no reply came at all, and the result is then a null value. Parsing runs
  // without exceptions, so a reply that is not JSON shows up as a failed comparison and does not
  // abort the test.
  static Json post(httplib::Client& c, const std::string& path, const std::string& body, int& status) {
    auto r = c.Post(path.c_str(), body, "application/json");
    status = r ? r->status : -1;
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }

  static Instance* app;
  static fs::path home, data, root;
};
Instance* LibraryHttp::app = nullptr;
fs::path LibraryHttp::home, LibraryHttp::data, LibraryHttp::root;

TEST_F(LibraryHttp, ItemsListsTheVisibleItemsOfTheRoots) {
  ASSERT_GT(app->port(), 0);
  OJson items = itemsWhen(2);  // the hidden feet_002_u is left out
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], "jbib_000_u");
  EXPECT_EQ(items[1]["name"], "lowr_001_u");
  std::vector<std::string> keys;
  for (const auto& [k, v] : items[0].items()) keys.push_back(k);
  // The order of the fields is compared as well as their names, which is why the list is parsed as
  // OJson.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "name", "pack", "gender", "slot", "skin", "num", "prop",
                                            "root", "dir", "ydd", "alts", "tex", "tris", "verts", "geoms", "lod",
                                            "bmin", "bmax", "health", "size", "mtime", "meta"}));
  // Both shown drawables have the same bytes; the hidden third one is not counted.
  EXPECT_EQ(items[0]["health"], OJson::parse(R"([{"kind":"dup","text":"Dasselbe Modell wie lowr_001_u (kleidung)."}])"));
  EXPECT_EQ(items[1]["health"], OJson::parse(R"([{"kind":"dup","text":"Dasselbe Modell wie jbib_000_u (kleidung)."}])"));
  EXPECT_EQ(items[0]["root"], pathText(root));
  EXPECT_EQ(items[0]["ydd"]["path"], pathText(root / "jbib_000_u.ydd"));
  EXPECT_TRUE(items[0]["alts"].is_array());
  // jbib_diff_000_a_uni.ytd belongs to jbib_000_u through the same slot and number.
  ASSERT_EQ(items[0]["tex"].size(), 1u);
  EXPECT_EQ(items[0]["tex"][0]["textures"][0]["format"], "DXT5");
  EXPECT_EQ(items[0]["verts"], 8);
  // lowr_001_u has no texture file beside it. The field must then be an empty array, not null.
  EXPECT_TRUE(items[1]["tex"].is_array());
  EXPECT_TRUE(items[1]["tex"].empty());

  auto r = client().Get("/api/items");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->body.back(), '\n');
}

TEST_F(LibraryHttp, ItemsLeaveOutWorkFoldersAndShowOverrides) {
  const std::string id = idOf("lowr_001_u");
  auto c = client();
  TempDir work;
  put(work.path / "task_005_u.ydd", drawable());
  int status = 0;
  post(c, "/api/work/add", R"({"path":)" + testing::jsonQuote(work.str()) + R"(})", status);
  ASSERT_EQ(status, 200);
  // The work folder's item is scanned (the work view has it) but never listed here.
  bool scanned = false;
  // Waiting for the work view comes first: without it the check below could pass merely because
  // the folder had not been scanned yet.
  for (int i = 0; i < 500 && !scanned; ++i) {
    auto r = c.Get("/api/work");
    scanned = r && Json::parse(r->body)["items"].size() == 1;
    if (!scanned) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(scanned);
  OJson items = itemsWhen(2);
  for (const auto& it : items) EXPECT_NE(it["name"], "task_005_u");

  post(c, "/api/override", Json({{"id", id}, {"gender", "f"}, {"slot", "jbib"}, {"skin", "r"}}).dump(), status);
  ASSERT_EQ(status, 200);
  for (const auto& it : itemsWhen(2)) {
    if (it["id"] != id) continue;
    EXPECT_EQ(it["gender"], "f");
    EXPECT_EQ(it["slot"], "jbib");
    EXPECT_EQ(it["skin"], "r");
  }
  // These two requests put the shared program back for the tests that follow; their status is not
  // checked.
  post(c, "/api/override", Json({{"id", id}, {"gender", ""}, {"slot", ""}, {"skin", ""}}).dump(), status);
  post(c, "/api/work/remove", R"({"path":)" + testing::jsonQuote(work.str()) + R"(})", status);
}

TEST_F(LibraryHttp, RootsAddRemoveAndRescan) {
  itemsWhen(2);
  auto c = client();
  TempDir extra;
  put(extra.path / "uppr_004_u.ydd", drawable());
  // columns: body, expected status, expected error ("" = success)
  const std::tuple<std::string, int, std::string> cases[] = {
      {R"({"add":"/gibt/es/nicht"})", 400, "Dieser Ordner existiert nicht."},
      {R"({"add":)" + testing::jsonQuote(pathText(extra.path / "uppr_004_u.ydd")) + R"(})", 400, "Dieser Ordner existiert nicht."},
      {R"({"add":)", 400, "Ungültige Anfrage"},
      {R"({"add":5})", 400, "Ungültige Anfrage"},
      {R"({"rescan":"/tmp"})", 200, ""},  // outside every root: ignored
      {R"({"remove":"/nie/hinzugefuegt"})", 200, ""},
      {R"({"add":)" + testing::jsonQuote(extra.str() + "/./") + "}", 200, ""},
  };
  // The cases run in order and the last one adds the extra folder, which the checks after the loop
  // need. A path to a file gets the same error as a folder that does not exist.
  for (const auto& [body, status, err] : cases) {
    SCOPED_TRACE(body);
    int got = 0;
    Json j = post(c, "/api/roots", body, got);
    EXPECT_EQ(got, status);
    if (!err.empty()) {
      EXPECT_EQ(j, Json({{"error", err}}));
      continue;
    }
    EXPECT_TRUE(j["roots"].is_array());
    EXPECT_TRUE(j["scan"].is_object());
    EXPECT_TRUE(j["scan"].contains("running"));
  }
  int status = 0;
  // An empty object asks for no change and so just reads the current roots.
  Json j = post(c, "/api/roots", "{}", status);
  EXPECT_EQ(j["roots"], Json({pathText(root), extra.str()}));  // the added folder is cleaned
  OJson items = itemsWhen(3);
  EXPECT_EQ(items[2]["name"], "uppr_004_u");

  j = post(c, "/api/roots", R"({"rescan":)" + testing::jsonQuote(pathText(root)) + R"(})", status);
  EXPECT_EQ(status, 200);
  j = post(c, "/api/roots", R"({"remove":)" + testing::jsonQuote(extra.str()) + R"(})", status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(j["roots"], Json({pathText(root)}));
  // Gone from the list at once; the file stays on disk.
  auto r = c.Get("/api/items");
  ASSERT_TRUE(r);
  EXPECT_EQ(OJson::parse(r->body).size(), 2u);
  EXPECT_TRUE(fs::exists(extra.path / "uppr_004_u.ydd"));
}

TEST_F(LibraryHttp, FolderBrowser) {
  fs::create_directories(root / "b-Ordner");
  fs::create_directories(root / "A-Ordner");
  fs::create_directories(root / ".versteckt");
  fs::create_directories(root / "$RECYCLE.BIN");
  // The upper-case ending and the plain text inside show that the count goes by the file name,
  // whatever its case, and not by the content.
  testing::writeAll(root / "NOTIZ.YTD", "zählt mit");
  auto c = client();
  const Json quick = Json::array({{{"name", "Desktop"}, {"path", pathText(home / "Desktop")}},
                                  {{"name", "Downloads"}, {"path", pathText(home / "Downloads")}}});

  auto top = c.Get("/api/fs");
  ASSERT_TRUE(top);
  ASSERT_EQ(top->status, 200);
  OJson t = OJson::parse(top->body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "dirs", "quick", "clothing", "parent"}));
  EXPECT_EQ(t["path"], "");
  // The first place offered: the file system's root (Windows: the first drive).
#ifdef _WIN32
  const std::string systemRoot = "C:\\";
  EXPECT_EQ(t["dirs"][0], OJson({{"name", "C:"}, {"path", systemRoot}}));
#else
  const std::string systemRoot = "/";
  EXPECT_EQ(t["dirs"][0], OJson({{"name", "/"}, {"path", systemRoot}}));
#endif
  // The trip through text turns the OJson value into the Json type that quick has.
  EXPECT_EQ(Json::parse(t["quick"].dump()), quick);
  EXPECT_EQ(t["clothing"], 0);
  EXPECT_TRUE(t["parent"].is_null());

  // The path steps into a subfolder and back out, and the reply must name the cleaned folder.
  auto in = c.Get(("/api/fs?path=" + urlQuery(pathText(root) + "/versteckt/..")).c_str());
  ASSERT_TRUE(in);
  ASSERT_EQ(in->status, 200);
  Json j = Json::parse(in->body);
  EXPECT_EQ(j["path"], pathText(root));
  EXPECT_EQ(j["dirs"], Json::array({{{"name", "A-Ordner"}, {"path", pathText(root / "A-Ordner")}},
                                    {{"name", "b-Ordner"}, {"path", pathText(root / "b-Ordner")}},
                                    {{"name", "versteckt"}, {"path", pathText(root / "versteckt")}}}));
  // Only files directly in the folder count: versteckt/feet_002_u.ydd is not among the four.
  EXPECT_EQ(j["clothing"], 4);  // jbib .ydd and .ytd, lowr .ydd, NOTIZ.YTD
  EXPECT_EQ(j["parent"], app->tmp.str());
  EXPECT_EQ(j["quick"], quick);

  // columns: path, expected status, expected dirs null, expected parent
  const std::tuple<std::string, int, bool, std::string> cases[] = {
      {systemRoot, 200, false, ""},
      {pathText(root / "A-Ordner"), 200, true, pathText(root)},
      {pathText(root / "jbib_000_u.ydd"), 400, false, ""},
      {"/gibt/es/nicht", 400, false, ""},
  };
  for (const auto& [path, status, noDirs, parent] : cases) {
    SCOPED_TRACE(path);
    auto r = c.Get(("/api/fs?path=" + urlQuery(path)).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    Json k = Json::parse(r->body);
    if (status != 200) {
      EXPECT_EQ(k, Json({{"error", "Dieser Ordner kann nicht geöffnet werden."}}));
      continue;
    }
    // A folder without subfolders answers with null for dirs, not with an empty array.
    EXPECT_EQ(k["dirs"].is_null(), noDirs);
    // The system root has an empty string as its parent, which is the path of the top view; only
    // the top view itself has null.
    EXPECT_EQ(k["parent"], parent);
  }
}

TEST_F(LibraryHttp, Thumbnails) {
  const std::string id = idOf("jbib_000_u");
  auto c = client();
  // columns: id, body, expected status, expected error
  const std::tuple<std::string, std::string, int, std::string> cases[] = {
      {id, "\xff\xd8\xff\xe0 JFIF kein PNG", 400, "Kein PNG"},
      {id, "\x89PNG", 400, "Kein PNG"},
      {id, std::string(3 << 20, 'x').replace(0, 8, kPNG.substr(0, 8)), 400, "Vorschaubild zu groß"},
      {id.substr(0, 5), kPNG, 404, "Unbekannter Eintrag"},
      {"abcdef0123", kPNG, 404, "Unbekannter Eintrag"},
      {"ABCDEF0123", kPNG, 404, "Unbekannter Eintrag"},
      {id, kPNG, 200, ""},
  };
  // The oversized body is 3 << 20 = 3145728 bytes and starts with the right signature, so only its
  // size can get it refused. The 404 cases carry a valid body, so there the id alone decides. The
  // accepted upload comes last, and the checks below read what it stored.
  for (const auto& [tid, body, status, err] : cases) {
    // Only the first 12 bytes go into the trace, or a failure would print megabytes.
    SCOPED_TRACE(tid + " " + body.substr(0, 12));
    auto r = c.Post(("/api/thumb/" + tid).c_str(), body, "image/png");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(Json::parse(r->body), err.empty() ? Json({{"ok", true}}) : Json({{"error", err}}));
  }
  EXPECT_EQ(testing::readAll(data / "thumbs2" / toPath(id + ".png")), kPNG);

  auto got = c.Get(("/api/thumb/" + id).c_str());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, kPNG);
  EXPECT_EQ(got->get_header_value("Content-Type"), "image/png");
  // The lifetime is 365 * 24 * 3600 seconds, so a browser may keep the picture for a year without
  // asking again.
  EXPECT_EQ(got->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  // The GET route answers with plain text here, unlike the JSON error of the upload.
  for (const std::string& missing : {std::string("abcdef0123"), id.substr(0, 5), std::string("..")}) {
    SCOPED_TRACE(missing);
    auto r = c.Get(("/api/thumb/" + missing).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 page not found\n");
  }
}

TEST_F(LibraryHttp, MetadataIsStoredByKeyAndShownInTheList) {
  const std::string id = idOf("lowr_001_u");
  auto c = client();
  Json tags = Json::array();
  // One tag more than is kept: tag0 to tag40 are sent, the reply holds 40, and tag39 is the last.
  // The surplus is cut off without an error.
  for (int i = 0; i < 41; ++i) tags.push_back("tag" + std::to_string(i));
  int status = 0;
  Json j = post(c, "/api/meta/" + id, Json({{"fav", true}, {"tags", tags}, {"note", "n"}, {"title", "T"}}).dump(),
                status);
  EXPECT_EQ(status, 200);
  ASSERT_EQ(j["tags"].size(), 40u);
  EXPECT_EQ(j["tags"][39], "tag39");
  EXPECT_EQ(j["fav"], true);
  for (const auto& it : itemsWhen(2))
    if (it["id"] == id) {
      EXPECT_EQ(Json::parse(it["meta"].dump()), j);
    }
  // Read without waiting, so the file has to be written before the reply goes out.
  Json file = Json::parse(testing::readAll(data / "library.json"));
  ASSERT_EQ(file["meta"].size(), 1u);
  EXPECT_EQ(file["meta"].begin().value()["title"], "T");

  // columns: id, body, expected status, expected reply
  const Json empty = {{"fav", false}, {"tags", Json::array()}, {"note", ""}, {"title", ""}};
  const std::tuple<std::string, std::string, int, Json> cases[] = {
      {"00000000000000", "{}", 404, Json({{"error", "Eintrag nicht gefunden"}})},
      {id, "{", 400, Json({{"error", "Ungültige Anfrage"}})},
      {id, R"({"tags":"rot"})", 400, Json({{"error", "Ungültige Anfrage"}})},
      {id, R"({"fav":false,"tags":[],"note":"","title":"","unbekannt":1})", 200, empty},
  };
  // The last case clears every field. The reply still lists all four, but the entry itself must
  // vanish from library.json, as checked after the loop; the unknown field is ignored.
  for (const auto& [mid, body, st, want] : cases) {
    SCOPED_TRACE(body);
    Json got = post(c, "/api/meta/" + mid, body, status);
    EXPECT_EQ(status, st);
    EXPECT_EQ(got, want);
  }
  file = Json::parse(testing::readAll(data / "library.json"));
  EXPECT_TRUE(file["meta"].empty());
}

TEST_F(LibraryHttp, RevealShowsTheDrawable) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows shows the file with the system's explorer.exe, for which no stand-in can be put first";
#endif
  const std::string id = idOf("jbib_000_u");
  auto c = client();
  int status = 0;
  Json j = post(c, "/api/reveal/ffffffffffffff", "", status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(j, Json({{"error", "Eintrag nicht gefunden"}}));
  j = post(c, "/api/reveal/" + id, "", status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(j, Json({{"ok", true}}));
  std::string shown;
  for (int i = 0; i < 200 && shown.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    shown = testing::readAll(home / "gezeigt.txt");
  }
  // The script records each argument on a line of its own, so the test only looks for the file's
  // address somewhere in the text.
  EXPECT_NE(shown.find("file://" + pathText(root / "jbib_000_u.ydd")), std::string::npos) << shown;
}

}  // namespace
}  // namespace vesk
