// Studio documents through the real program: path checks, storing, listing,
// thumbnails, and the per-user folder following the sign-in (a loopback
// server plays Discord).
#include <gtest/gtest.h>
#include <httplib.h>

#include <iostream>
#include <map>
#include <tuple>

#include "core/json.h"
#include "designs/docs.h"
#include "support/program.h"
#include "support/race.h"
#include "support/services.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace std::chrono_literals;
using testing::Program;
using testing::TempDir;

// One running program and one loopback server serve all tests of this suite, and stored documents
// stay on disk from one test to the next. The tests therefore depend on their order:
// StoreReadListThumbnailDelete expects exactly three packs and no studios, which holds only before
// the later tests store theirs.
class DocsHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp = new TempDir();
    fake = new testing::FakeServices();
    // The sign-in at the end of the suite sends this token, and the id in the reply decides the
    // folder its documents go to, "u80351110224678912".
    fake->user("tok-doc", {200, R"({"id": "80351110224678912", "username": "dora", "avatar": null})"});
    data = tmp->path / "data";
    fs::create_directories(data);
    // Port 0 lets the system pick a free port, so the real one is known only once waitForPort has
    // found it by way of the data folder. The environment variable points the program at the
    // loopback server.
    prog = new Program({"--port=0", "--no-browser", "--data", pathText(data)}, tmp->path / "out.txt",
                       {"VESK_DISCORD_TEST=" + fake->base()});
    port = testing::waitForPort(data);
  }
  // The program goes first, because it was given the server's address and works inside the
  // temporary folder; the folder goes last.
  static void TearDownTestSuite() {
    delete prog;
    delete fake;
    delete tmp;
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30s);
    return c;
  }
  // A request without a reply gives null, and a body that does not parse gives a discarded value
  // instead of an exception, so a bad reply shows up as a failed comparison.
  static Json json(const httplib::Result& r) { return r ? Json::parse(r->body, nullptr, false) : Json(); }
  static TempDir* tmp;
  static testing::FakeServices* fake;
  static Program* prog;
  static fs::path data;
  static int port;
};
TempDir* DocsHttp::tmp = nullptr;
testing::FakeServices* DocsHttp::fake = nullptr;
Program* DocsHttp::prog = nullptr;
fs::path DocsHttp::data;
int DocsHttp::port = -1;

// An id has 3 to 48 characters, lowercase letters, digits or hyphens, and does not begin with a
// hyphen. A user folder is "u" plus the user ID, provided that is digits only and at most 24 of
// them: 24 sevens get their own folder, 25 fall back to "lokal", as do "12a" and "../1".
TEST(DocRules, IDsAndUserFolders) {
  // columns: id, valid
  const std::pair<std::string, bool> ids[] = {
      {"abc", true}, {"ab", false}, {"-abc", false}, {"a-c", true}, {"0ab", true}, {std::string(48, 'a'), true},
      {std::string(49, 'a'), false}, {"Abc", false}, {"ab_c", false}, {"a.b", false}, {"..a", false}, {"ab/c", false},
      {"abc ", false}, {"", false},
  };
  for (const auto& [id, want] : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(validDocID(id), want);
  }
  // columns: user ID, folder
  const std::pair<std::string, std::string> users[] = {
      {"", "lokal"}, {"80351110224678912", "u80351110224678912"}, {std::string(24, '7'), "u" + std::string(24, '7')},
      {std::string(25, '7'), "lokal"}, {"12a", "lokal"}, {"../1", "lokal"},
  };
  for (const auto& [id, want] : users) {
    SCOPED_TRACE(id);
    EXPECT_EQ(userFolderName(id), want);
  }
  EXPECT_TRUE(validDocKind("packs"));
  EXPECT_TRUE(validDocKind("studios"));
  EXPECT_FALSE(validDocKind("designs"));
}

// The listing reads each document's "name", "items" and "objs" while it
// passes the text by. What it lists must be what a parse of the whole
// document gives: the parse of the first JSON value serves as the oracle.
TEST(DocListing, ListsWhatAParseOfTheDocumentGives) {
  // columns: document text, listed name ("" = the id), listed count
  const std::tuple<std::string, std::string, int> cases[] = {
      {R"({"name":"Sommer","items":[1,[2,3],{"a":[4]}],"objs":[{}]})", "Sommer", 4},
      {R"({"objs":[[],[]],"name":"G\u00fcnther \"G\" \ud83d\ude00","x":{"name":"innen","items":[1,2]}})",
       "Günther \"G\" 😀", 2},
      {R"({"name":"","items":"keine Liste"})", "", 0},
      {R"({"name":7,"items":{"a":1}})", "", 0},
      {R"({"name":"erst","name":8,"items":[1],"items":[1,2,3]})", "", 3},
      {R"({"name":8,"name":"zuletzt","items":[1,2],"items":null})", "zuletzt", 0},
      {R"([{"name":"Liste"}])", "", 0},
      {"42", "", 0},
      {R"({"name":"abgebrochen","items":[1,2)", "", 0},
      {R"({"name":"kaputt","items":[1,2,]})", "", 0},
      {R"({"name":"erster Wert"} danach Unsinn)", "erster Wert", 0},
      {"\xEF\xBB\xBF{\"name\":\"mit BOM\"}", "mit BOM", 0},
      {R"({"data":")" + std::string(3 << 20, 'x') + R"(","name":"hinter Daten","items":[)" + std::string(5000, '[') +
           std::string(5000, ']') + "]}",
       "hinter Daten", 1},
  };
  TempDir tmp;
  Docs docs(tmp.str(), [] { return std::string(); });
  // The first round walks this folder before the test has written to it, and directory_iterator
  // throws on a missing folder, so it must exist by then.
  const fs::path dir = toPath(docs.kindDir("packs"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [text, name, count] = cases[i];
    // One case is over 3 MB long; the cut keeps a failure message readable.
    SCOPED_TRACE(text.substr(0, 80));
    // Each round starts with an empty folder, so the single entry expected below can only be this
    // case's document.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    testing::writeAll(dir / "doc-x.json", text);
    const auto list = docs.list("packs");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, name.empty() ? "doc-x" : name);
    EXPECT_EQ(list[0].count, count);
    Json j;
    // The oracle starts from the fallback, the id and a count of 0. These stay when the text does
    // not parse or is no object, as with the unfinished list in "abgebrochen".
    std::string want = "doc-x";
    int64_t wantCount = 0;
    // Only the first value is decoded, so text behind it does no harm: "erster Wert" is listed
    // although nonsense follows.
    if (decodeFirstJSON(text, j) && j.is_object()) {
      // Of a repeated key the parse keeps the last value. With "erst" and then 8 the name is no
      // string, so the id is listed; the other way round "zuletzt" wins.
      if (auto n = j.find("name"); n != j.end() && n->is_string() && !n->get<std::string>().empty()) want = *n;
      // Both lists are added up, and only their direct elements count: [1,[2,3],{"a":[4]}] gives 3
      // and [{}] gives 1, together 4.
      for (const char* key : {"items", "objs"})
        if (auto l = j.find(key); l != j.end() && l->is_array()) wantCount += int64_t(l->size());
    }
    // The table and the parse are compared separately, so a wrong expectation in the table shows
    // up as well.
    EXPECT_EQ(list[0].name, want) << "the parse disagrees";
    EXPECT_EQ(list[0].count, wantCount) << "the parse disagrees";
  }
}

// A listing holds a piece of one document at a time: a document of 60 MB
// (an image in it as text) costs it nothing more than a small one.
TEST(DocListing, LargeDocumentsCostNothingToList) {
  constexpr size_t MiB = size_t(1) << 20;
  testing::Instance app;
  const fs::path dir = app.data / "users" / "lokal" / "packs";
  std::string big = R"({"name":"Großes Paket","items":[)";
  for (int i = 0; i < 20000; ++i) big += (i ? "," : "") + std::string(R"({"layer":[1,2,3],"t":"x"})");
  // "objs" stands behind the 60 MiB string, so its one element is counted only if the listing
  // passes over the whole image: 20000 items and 1 object make 20001.
  big += R"(],"image":"data:image/png;base64,)" + std::string(60 * MiB, 'A') + R"(","objs":[{}]})";
  testing::writeAll(dir / "gross.json", big);
  testing::writeAll(dir / "klein.json", R"({"name":"Klein","items":[1]})");
  big = std::string();
  app.start();
  // Measured after the start but before the first listing, so the cost of starting up belongs to
  // the baseline and not to the listing.
  const size_t idle = testing::peakRss(app.pid());
  // A measurement of 0 would turn the bound at the end into 16 MiB for the whole process.
  ASSERT_GT(idle, 0u);
  // Three rounds also show memory that grows with every listing.
  for (int round = 0; round < 3; ++round) {
    auto list = app.get("/api/docs/packs");
    ASSERT_EQ(list.status, 200) << list.body;
    std::map<std::string, std::pair<std::string, int>> got;
    // Keyed by id, because the order of the listing follows the modification times, which do not
    // matter here.
    for (const auto& d : list.json) got[d["id"]] = {d["name"], d["count"]};
    EXPECT_EQ(got["gross"], std::make_pair(std::string("Großes Paket"), 20001));
    EXPECT_EQ(got["klein"], std::make_pair(std::string("Klein"), 1));
  }
  const size_t peak = testing::peakRss(app.pid());
  std::cout << "listing a 60 MB document: peak " << peak / MiB << " MiB, idle " << idle / MiB << " MiB\n";
  // The allowance is far below the 60 MiB of the image, so holding the document in memory even
  // once breaks it.
  EXPECT_LT(peak, idle + 16 * MiB);
}

TEST_F(DocsHttp, PathValuesAreCheckedBeforeTheDisk) {
  auto c = client();
  // columns: method, path, status, error
  struct Case {
    const char* method;
    std::string path;
    int status;
    const char* error;
  };
  // Each path has one fault only, an unknown kind or a bad id, so the expected error shows which
  // check refused it. "%20" stands for a space in the id.
  const std::vector<Case> cases = {
      {"GET", "/api/docs/designs", 404, "Unbekannte Art"},
      {"GET", "/api/doc/designs/abc", 404, "Unbekannte Art"},
      {"PUT", "/api/doc/designs/abc", 404, "Unbekannte Art"},
      {"GET", "/api/doc/packs/ab", 400, "Ungültige Kennung"},
      {"PUT", "/api/doc/packs/-abc", 400, "Ungültige Kennung"},
      {"PUT", "/api/doc/packs/" + std::string(49, 'a'), 400, "Ungültige Kennung"},
      {"PUT", "/api/doc/packs/...", 400, "Ungültige Kennung"},
      {"PUT", "/api/doc/packs/ab%20cd", 400, "Ungültige Kennung"},
      {"PUT", "/api/doc/studios/ABC/thumb", 400, "Ungültige Kennung"},
      {"DELETE", "/api/doc/studios/a.json", 400, "Ungültige Kennung"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    // "{}" is valid JSON, so a refused document can only be due to its path. For the thumbnail it
    // is no PNG, yet the error names the id: the path is checked before the body.
    httplib::Result r = std::string(k.method) == "GET"   ? c.Get(k.path)
                        : std::string(k.method) == "PUT" ? c.Put(k.path, "{}", "application/json")
                                                         : c.Delete(k.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(json(r), Json({{"error", k.error}}));
  }
  // The refused requests must leave nothing behind: no folder for the unknown kind, and no file
  // for the id "...", which with its ending would be "....json".
  EXPECT_FALSE(fs::exists(data / "users" / "lokal" / "designs"));
  EXPECT_FALSE(fs::exists(data / "users" / "lokal" / "packs" / "....json"));
}

TEST_F(DocsHttp, StoreReadListThumbnailDelete) {
  auto c = client();
  const std::string id48(48, 'z');
  // The spacing and the unknown field "extra" would expose a store that parses and rewrites the
  // document instead of keeping its bytes.
  const std::string doc = R"({"name": "Sommer <Pack>", "items": [1, 2, 3], "objs": [{}], "extra": {"kept": "as is"}})";
  auto put = c.Put("/api/doc/packs/sommer-1", doc, "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  Json pj = json(put);
  EXPECT_TRUE(pj["ok"]);
  EXPECT_GT(pj["t"].get<int64_t>(), 1700000000000);
  std::this_thread::sleep_for(20ms);  // distinct modification times for the order
  // Any valid JSON is accepted, even a bare number. Such a document has no name, so the listing
  // shows its id, here one of the greatest length allowed.
  ASSERT_EQ(c.Put("/api/doc/packs/" + id48, "42", "application/json")->status, 200);
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(c.Put("/api/doc/packs/abc", R"({"name": "", "items": "not a list"})", "application/json")->status, 200);

  auto read = c.Get("/api/doc/packs/sommer-1");
  EXPECT_EQ(read->body, doc) << "stored byte for byte";
  EXPECT_EQ(read->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(read->get_header_value("Cache-Control"), "no-store");
  EXPECT_FILE_MODE(data / "users" / "lokal" / "packs" / "sommer-1.json", 0644);
  EXPECT_FILE_MODE(data / "users" / "lokal" / "packs", 0755);

  // Thumbnails: a PNG signature is required; a JPEG is refused.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  EXPECT_EQ(json(c.Put("/api/doc/packs/sommer-1/thumb", "\xff\xd8\xff\xe0 jpeg data", "image/jpeg")),
            Json({{"error", "Kein PNG"}}));
  // These are only the first four of the signature's eight bytes.
  EXPECT_EQ(json(c.Put("/api/doc/packs/sommer-1/thumb", "\x89PNG", "image/png")), Json({{"error", "Kein PNG"}}));
  // Behind the signature stands plain text, so this is accepted on the signature alone; the
  // picture is not decoded.
  EXPECT_EQ(json(c.Put("/api/doc/packs/sommer-1/thumb", png, "image/png")), Json({{"ok", true}}));
  auto thumb = c.Get("/api/doc/packs/sommer-1/thumb");
  EXPECT_EQ(thumb->body, png);
  EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(thumb->get_header_value("Cache-Control"), "no-cache");

  Json list = json(c.Get("/api/docs/packs"));
  ASSERT_EQ(list.size(), 3u);
  // Newest first; names fall back to the id; counts only from lists.
  EXPECT_EQ(list[0]["id"], "abc");
  EXPECT_EQ(list[0]["name"], "abc");
  EXPECT_EQ(list[0]["count"], 0);
  EXPECT_EQ(list[1]["id"], id48);
  EXPECT_EQ(list[1]["name"], id48);
  // The time cannot be known beforehand, so it is taken from the reply. Comparing whole objects
  // also rules out extra fields. The count is 3 items plus 1 object.
  EXPECT_EQ(list[2], Json::parse(R"({"id": "sommer-1", "name": "Sommer <Pack>", "count": 4, "thumb": true, "updated": )" +
                                 std::to_string(list[2]["updated"].get<int64_t>()) + "}"));
  EXPECT_FALSE(list[0]["thumb"]);
  EXPECT_GE(list[0]["updated"].get<int64_t>(), list[2]["updated"].get<int64_t>());
  EXPECT_EQ(json(c.Get("/api/docs/studios")), Json::array());

  // Bad bodies leave the stored document alone.
  EXPECT_EQ(json(c.Put("/api/doc/packs/sommer-1", "{\"name\": ", "application/json")),
            Json({{"error", "Ungültige Daten"}}));
  EXPECT_EQ(c.Get("/api/doc/packs/sommer-1")->body, doc);

  EXPECT_EQ(json(c.Delete("/api/doc/packs/sommer-1")), Json({{"ok", true}}));
  // Deleting is repeatable: a document that never existed gets the same answer as one just
  // removed.
  EXPECT_EQ(json(c.Delete("/api/doc/packs/never-there")), Json({{"ok", true}}));
  EXPECT_EQ(json(c.Get("/api/doc/packs/sommer-1")), Json({{"error", "Nicht gefunden"}}));
  EXPECT_EQ(c.Get("/api/doc/packs/sommer-1")->status, 404);
  EXPECT_EQ(json(c.Get("/api/doc/packs/sommer-1/thumb")), Json({{"error", "Kein Vorschaubild"}}));
  // Deleting the document takes its thumbnail along.
  EXPECT_FALSE(fs::exists(data / "users" / "lokal" / "packs" / "sommer-1.png"));
  for (const auto& e : fs::directory_iterator(data / "users" / "lokal" / "packs"))
    EXPECT_EQ(pathText(e.path()).find(".tmp"), std::string::npos) << e.path();
}

// Replacing one document from several requests at once: every read gets one
// complete version, and no save fails because another one ran beside it.
TEST_F(DocsHttp, ConcurrentSavesNeverShowAHalfWrittenDocument) {
  const auto bodies = testing::raceBodies(256 << 10, 3);
  auto c = client();
  // A complete version is in place before the race begins, so even the earliest read has a
  // document to find, and one from the same set of bodies.
  ASSERT_EQ(c.Put("/api/doc/packs/gleichzeitig", bodies[0], "application/json")->status, 200);
  const auto n = testing::raceReplace(port, "/api/doc/packs/gleichzeitig", bodies, 4, 4, 40);
  RecordProperty("torn_reads", n.torn);
  RecordProperty("reads", n.reads);
  EXPECT_EQ(n.failedWrites, 0) << "of " << n.writes;
  EXPECT_EQ(n.torn, 0) << "of " << n.reads << " reads";
  // Without any reads, the zero torn ones above would prove nothing.
  EXPECT_GT(n.reads, 0);
  for (const auto& e : fs::directory_iterator(data / "users" / "lokal" / "packs"))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// The sign-in belongs to the running program, not to the client: the requests after it carry
// neither token nor cookie, yet reach another folder. Signing out at the end brings the local
// folder back.
TEST_F(DocsHttp, DocumentsFollowTheSignedInUser) {
  auto c = client();
  ASSERT_EQ(c.Put("/api/doc/studios/lokal-szene", R"({"name": "Lokal"})", "application/json")->status, 200);
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& d : json(c.Get("/api/docs/studios"))) out.push_back(d["id"]);
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"lokal-szene"});

  std::string url = json(c.Get("/api/auth/start"))["url"];
  // The state handed out by the start request has to come back with the token. Everything behind
  // "state=" is taken, so it must be the last parameter of the address.
  Json body{{"access_token", "tok-doc"}, {"state", url.substr(url.find("state=") + 6)}};
  auto signIn = c.Post("/api/auth/token", body.dump(), "application/json");
  ASSERT_EQ(signIn->status, 200) << signIn->body;
  EXPECT_TRUE(names().empty()) << "the signed-in user has a folder of their own";
  ASSERT_EQ(c.Put("/api/doc/studios/meine-szene", R"({"name": "Meins"})", "application/json")->status, 200);
  EXPECT_EQ(names(), std::vector<std::string>{"meine-szene"});
  EXPECT_TRUE(fs::exists(data / "users" / "u80351110224678912" / "studios" / "meine-szene.json"));

  ASSERT_EQ(c.Post("/api/auth/logout", "{}", "application/json")->status, 200);
  EXPECT_EQ(names(), std::vector<std::string>{"lokal-szene"}) << "back to the local documents";
  // The other user's document is missing from the listing and cannot be read by its id either.
  EXPECT_EQ(json(c.Get("/api/doc/studios/meine-szene")), Json({{"error", "Nicht gefunden"}}));
}

}  // namespace
}  // namespace vesk
