// Black-box tests of the export routes: the real program scanning a fixture
// clothing folder, spoken to over HTTP; zips read back from the exports folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "core/json.h"
#include "export/zipread.h"
#include "fixtures/fixture.h"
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
using testing::Program;
using testing::Reply;
using testing::TempDir;
using testing::waitForPort;

class ExportHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app = new Instance();
    data = app->data;
    root = app->tmp.path / "Kleidung";
    // Four pieces per gender: jbib (with an alternate), lowr (skin r), feet, uppr.
    fixture::FolderOptions opt;
    opt.itemsPerGender = 4;
    ASSERT_EQ(fixture::writeClothingFolder(pathText(root), opt), "");
    // A piece of its own for the unreadable-source case.
    const std::string extra = pathText(root / "extra" / "mp_m_freemode_01_mp_m_x^");
    ASSERT_EQ(fixture::writeFile(extra + "task_000_u.ydd", fixture::buildYDD({})), "");
    ASSERT_EQ(fixture::writeFile(extra + "task_diff_000_a_uni.ytd", fixture::buildYTD({})), "");
    testing::writeAll(data / "geheim.zip", "nicht für draußen");
    app->start({"--root", pathText(root)});
  }
  static void TearDownTestSuite() { delete app; }
  httplib::Client client() { return app->client(30s); }
  // The scanned items (waits for the background scan): name -> id, in list order.
  std::vector<std::pair<std::string, std::string>> items() {
    auto c = client();
    Json list;
    for (int i = 0; i < 500; ++i) {
      auto r = c.Get("/api/items");
      if (r && r->status == 200) {
        list = Json::parse(r->body);
        if (list.size() == 9) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::vector<std::pair<std::string, std::string>> out;
    // The folder with forward slashes, as on Linux (Windows lists it with backslashes).
    for (const auto& it : list) {
      std::string dir = it["dir"].get<std::string>();
      std::replace(dir.begin(), dir.end(), '\\', '/');
      out.push_back({dir + "/" + it["name"].get<std::string>(), it["id"]});
    }
    EXPECT_EQ(out.size(), 9u) << list.dump();
    return out;
  }
  // IDs of the eight fixture pieces (not the extra one).
  std::vector<std::string> fixtureIDs() {
    std::vector<std::string> ids;
    for (const auto& [name, id] : items())
      if (name.find("/extra/") == std::string::npos) ids.push_back(id);
    return ids;
  }
  std::string extraID() {
    for (const auto& [name, id] : items())
      if (name.find("/extra/") != std::string::npos) return id;
    ADD_FAILURE() << "no extra item";
    return {};
  }
  Json post(const Json& body, int& status, std::string* type = nullptr) {
    auto c = client();
    auto r = c.Post("/api/export", body.dump(), "application/json");
    status = r ? r->status : -1;
    if (type && r) *type = r->get_header_value("Content-Type");
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  std::vector<std::string> zipsInExports() {
    std::vector<std::string> out;
    if (fs::exists(data / "exports"))
      for (const auto& e : fs::directory_iterator(data / "exports")) out.push_back(pathText(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }

  // Static because gtest creates a new fixture object for each test while the program has to
  // outlive them all.
  static Instance* app;
  static fs::path data, root;
};
Instance* ExportHttp::app = nullptr;
fs::path ExportHttp::data, ExportHttp::root;

TEST_F(ExportHttp, DryRunPlansWithoutWriting) {
  ASSERT_GT(app->port(), 0);
  std::vector<std::string> ids = fixtureIDs();
  // A repeated id and an unknown one are added to the eight real ids. The plan must still have
  // eight rows, so both are dropped without an error or a warning.
  ids.push_back(ids[0]);
  ids.push_back("00000000000000");
  int status = 0;
  std::string type;
  // The name is trimmed, lower-cased, its inner blank turned into an underscore and the
  // exclamation mark dropped, which gives mein_paket.
  Json plan = post({{"name", " Mein Paket! "}, {"ids", ids}, {"dry", true}}, status, &type);
  ASSERT_EQ(status, 200) << plan.dump();
  EXPECT_EQ(type, "application/json; charset=utf-8");
  EXPECT_EQ(plan["resource"], "mein_paket");
  EXPECT_TRUE(plan["warn"].is_null());
  EXPECT_EQ(plan["bytes"], 0);
  EXPECT_FALSE(plan.contains("zip"));
  EXPECT_FALSE(plan.contains("dir"));
  ASSERT_EQ(plan["rows"].size(), 8u);
  // Males first, each gender in component order: lowr 4, feet 6, uppr 3 -> uppr, lowr, feet, jbib.
  std::vector<std::string> rows;
  for (const auto& r : plan["rows"]) rows.push_back(r["gender"].get<std::string>() + r["slot"].get<std::string>());
  EXPECT_EQ(rows, (std::vector<std::string>{"muppr", "mlowr", "mfeet", "mjbib", "fuppr", "flowr", "ffeet", "fjbib"}));
  // Manifest, 8 pieces with 2 textures each, one alternate per gender, .ymt and
  // shop meta per gender, alternate variations.
  EXPECT_EQ(plan["files"].size(), 1u + 8 * 3 + 2 + 2 * 2 + 1);
  EXPECT_EQ(plan["files"][0], "fxmanifest.lua");
  // Holds only while no real run has come before this test.
  EXPECT_FALSE(fs::exists(data / "exports"));
}

TEST_F(ExportHttp, RealRunWritesZipAndFolderAndServesTheZip) {
  const fs::path target = app->tmp.path / "server" / "resources";
  int status = 0;
  Json plan = post({{"name", "mp_m_freemode_01_mp_m_winter"},
                    {"author", "O'Neil"},
                    {"ids", fixtureIDs()},
                    {"dir", pathText(target)},
                    {"dry", false}},
                   status);
  ASSERT_EQ(status, 200) << plan.dump();
  EXPECT_EQ(plan["resource"], "winter");
  const std::string zip = plan["zip"];
  EXPECT_TRUE(std::regex_match(zip, std::regex(R"(winter_\d{8}_\d{6}\.zip)"))) << zip;
  EXPECT_EQ(plan["dir"], pathText(target / "winter"));
  EXPECT_EQ(zipsInExports(), std::vector<std::string>{zip});

  std::vector<testing::zipEntry> entries = testing::readZip(data / "exports" / toPath(zip));
  ASSERT_EQ(entries.size(), plan["files"].size());
  int64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string path = plan["files"][i];
    SCOPED_TRACE(path);
    EXPECT_EQ(entries[i].name, "winter/" + path);
    EXPECT_EQ(entries[i].method, 8);
    EXPECT_EQ(entries[i].data, testing::readAll(target / "winter" / toPath(path)));
    total += int64_t(entries[i].data.size());
  }
  EXPECT_EQ(plan["bytes"], total);
  EXPECT_NE(entries[0].data.find("author 'ONeil'\n"), std::string::npos);
  // A stream file is the library file itself.
  const std::string jbib = "stream/mp_m_freemode_01_mp_m_winter/mp_m_freemode_01_mp_m_winter^jbib_000_u.ydd";
  EXPECT_EQ(testing::readAll(target / "winter" / toPath(jbib)), testing::readAll(root / "male" / "jbib_000_u.ydd"));

  auto c = client();
  auto r = c.Get(("/api/export/" + zip).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"" + zip + "\"");
  EXPECT_EQ(r->body, testing::readAll(data / "exports" / toPath(zip)));
  auto part = c.Get(("/api/export/" + zip).c_str(), {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, std::string("PK\x03\x04", 4));
  auto again = c.Get(("/api/export/" + zip).c_str(), {{"If-Modified-Since", r->get_header_value("Last-Modified")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
}

// A second export into the folder of the first that fails while it writes
// the folder (a folder lies where its last file belongs) leaves the first
// export's files exactly as they were. A cancel there takes the same way back
// (the writer's own tests time one into the folder pass).
TEST_F(ExportHttp, FailedFolderWriteKeepsTheEarlierExport) {
  const fs::path target = app->tmp.path / "wieder";
  int status = 0;
  Json first = post({{"name", "wieder"}, {"author", "Erster"}, {"ids", fixtureIDs()}, {"dir", pathText(target)},
                     {"dry", false}},
                    status);
  ASSERT_EQ(status, 200) << first.dump();
  ASSERT_EQ(first["files"].back(), "pedalternatevariations.meta");
  fs::remove(target / "wieder" / "pedalternatevariations.meta");
  testing::writeAll(target / "wieder" / "pedalternatevariations.meta" / "im-weg.txt", "Ordner");
  const std::map<std::string, std::string> before = testing::folderDigest(target);

  Json failed = post({{"name", "wieder"}, {"author", "Zweiter"}, {"ids", fixtureIDs()}, {"dir", pathText(target)},
                      {"dry", false}},
                     status);
  EXPECT_EQ(status, 500);
  EXPECT_NE(failed["error"].get<std::string>().find("pedalternatevariations.meta"), std::string::npos) << failed.dump();
  EXPECT_EQ(testing::folderDigest(target), before);
}

TEST_F(ExportHttp, DownloadServesOnlyZipsOfTheExportsFolder) {
  auto c = client();
  // A zip being written: never served, not even through a NUL in the name.
  testing::writeAll(data / "exports" / "halb.zip.tmp", "nicht für draußen");
  // {path, status, body}
  const std::tuple<const char*, int, const char*> cases[] = {
      {"/api/export/port", 404, "{\"error\":\"nicht gefunden\"}\n"},
      {"/api/export/x.zip.tmp", 404, "{\"error\":\"nicht gefunden\"}\n"},
      {"/api/export/halb.zip.tmp%00.zip", 404, "{\"error\":\"nicht gefunden\"}\n"},
      {"/api/export/a%22%3B%20x%3D%22.zip", 404, "{\"error\":\"nicht gefunden\"}\n"},  // a quote
      {"/api/export/a%0D%0AX-Y%3A%20z.zip", 404, nullptr},  // line break: no route even matches
      {"/api/export/a%7F.zip", 404, "{\"error\":\"nicht gefunden\"}\n"},
      {"/api/export/fehlt.zip", 404, "404 page not found\n"},
      {"/api/export/..%5Cgeheim.zip", 404, "404 page not found\n"},  // last element only
      {"/api/export/..%2Fgeheim.zip", 404, nullptr},
  };
  for (const auto& [path, want, body] : cases) {
    SCOPED_TRACE(path);
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, want);
    if (body) {
      EXPECT_EQ(r->body, body);
    }
    EXPECT_EQ(r->body.find("nicht für draußen"), std::string::npos);
  }
}

TEST_F(ExportHttp, DownloadRangesAreClippedRefusedOrWhole) {
  // 1000 bytes that differ by position, so every slice is recognisable.
  std::string content;
  for (int i = 0; i < 1000; ++i) content += char('a' + i * 7 % 26);
  testing::writeAll(data / "exports" / "bereiche.zip", content);
  auto c = client();
  struct Case {
    const char* range;
    int status;
    size_t first, length;      // expected body: content.substr(first, length)
    const char* contentRange;  // "" when there must be none
  };
  // Columns: Range header, status, first byte, length, Content-Range.
  const Case cases[] = {
      {nullptr, 200, 0, 1000, ""},
      {"bytes=0-3", 206, 0, 4, "bytes 0-3/1000"},
      {"bytes=10-", 206, 10, 990, "bytes 10-999/1000"},
      {"bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},  // end past the file: clipped
      {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},             // start at the end
      {"bytes=5000-6000", 416, 0, 0, "bytes */1000"},
      {"bytes=-0", 416, 0, 0, "bytes */1000"},
      {"bytes=0-1,5-6", 200, 0, 1000, ""},                    // several ranges: the whole file
      {"bytes=0-1,1000-2000", 200, 0, 1000, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.range ? k.range : "no Range");
    httplib::Headers h;
    if (k.range) h.emplace("Range", k.range);
    // The client checks that the body has the promised length.
    auto r = c.Get("/api/export/bereiche.zip", h);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->get_header_value("Content-Range"), k.contentRange);
    if (k.status != 416) {
      EXPECT_EQ(r->body, content.substr(k.first, k.length));
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
    } else {
      // The refusal carries the JSON error form like every other error.
      Json j = Json::parse(r->body, nullptr, false);
      ASSERT_TRUE(j.is_object()) << r->body;
      EXPECT_TRUE(j["error"].is_string()) << r->body;
    }
  }
}

// A body that cannot be read as a request gives 400. A readable request that cannot be planned
// gives 409 and carries a plan field besides the error.
TEST_F(ExportHttp, BadRequestsAndPlanningConflicts) {
  auto c = client();
  // {body, status, error}
  const std::tuple<std::string, int, std::string> cases[] = {
      {"kein json", 400, "Ungültige Anfrage"},
      {R"({"name":"a","ids":"x"})", 400, "Ungültige Anfrage"},
      {R"({"name":"a","dry":"ja"})", 400, "Ungültige Anfrage"},
      {"{\"name\":\"" + std::string(5 << 20, 'a') + "\"}", 400, "Ungültige Anfrage"},  // cut at 4 MiB
      {R"({"name":"!!","ids":[],"dry":true})", 409, "Bitte einen Paketnamen angeben (Buchstaben, Zahlen, Unterstrich)."},
      {R"({"name":"leer","ids":["00000000000000"],"dry":true})", 409, "Keine exportierbaren Einträge ausgewählt."},
  };
  for (const auto& [body, want, error] : cases) {
    // Shortened because one of the bodies is over 5 MiB long.
    SCOPED_TRACE(body.substr(0, 60));
    auto r = c.Post("/api/export", body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, want);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    Json j = Json::parse(r->body);
    EXPECT_EQ(j["error"], error);
    if (want == 409) {
      ASSERT_TRUE(j.contains("plan"));
      // The name "!!" has no usable character, so there is no plan at all. With "leer" the
      // resource name is known, and only the rows are null.
      if (error.starts_with("Bitte")) {
        EXPECT_TRUE(j["plan"].is_null());
      } else {
        EXPECT_EQ(j["plan"]["resource"], "leer");
        EXPECT_TRUE(j["plan"]["rows"].is_null());
      }
    }
  }
  EXPECT_FALSE(fs::exists(data / "exports" / "leer"));
}

// The override stays in the shared program after this test. The next test uses only the extra
// piece and is not affected.
TEST_F(ExportHttp, OverrideMakesAPieceExportForBothGenders) {
  std::string maleUppr;
  for (const auto& [name, id] : items())
    if (name.ends_with("/male/uppr_000_u")) maleUppr = id;
  ASSERT_FALSE(maleUppr.empty());
  auto c = client();
  auto o = c.Post("/api/override", Json{{"id", maleUppr}, {"gender", "b"}, {"slot", "jbib"}, {"skin", "r"}}.dump(),
                  "application/json");
  ASSERT_TRUE(o);
  ASSERT_EQ(o->status, 200) << o->body;
  int status = 0;
  Json plan = post({{"name", "beide"}, {"ids", {maleUppr}}, {"dry", true}}, status);
  ASSERT_EQ(status, 200) << plan.dump();
  // One id gives two rows, male first. Both use the overridden slot and skin, and each gender
  // counts from 000.
  ASSERT_EQ(plan["rows"].size(), 2u);
  EXPECT_EQ(plan["rows"][0]["ydd"], "mp_m_freemode_01_mp_m_beide^jbib_000_r.ydd");
  EXPECT_EQ(plan["rows"][1]["ydd"], "mp_f_freemode_01_mp_f_beide^jbib_000_r.ydd");
  EXPECT_EQ(plan["files"].back(), "pedalternatevariations.meta");
}

TEST_F(ExportHttp, UnreadableSourceFailsAndLeavesNoZip) {
  const std::string id = extraID();
  fs::remove(root / "extra" / "mp_m_freemode_01_mp_m_x^task_diff_000_a_uni.ytd");
  const std::vector<std::string> before = zipsInExports();
  int status = 0;
  // The dry run reads no file, so the missing texture goes unnoticed.
  Json plan = post({{"name", "fehlt"}, {"ids", {id}}, {"dry", true}}, status);
  ASSERT_EQ(status, 200) << plan.dump();
  EXPECT_EQ(plan["rows"].size(), 1u);
  Json err = post({{"name", "fehlt"}, {"ids", {id}}, {"dry", false}, {"dir", pathText(app->tmp.path / "ziel")}}, status);
  EXPECT_EQ(status, 500);
  const std::string msg = err["error"];
  EXPECT_EQ(msg.rfind("Datei nicht lesbar: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("task_diff_000_a_uni.ytd"), std::string::npos) << msg;
  EXPECT_EQ(zipsInExports(), before);
  EXPECT_FALSE(fs::exists(app->tmp.path / "ziel"));
}

// A picked folder may already hold links under the names an export writes
// (a resource folder brought by someone else): each is replaced by the
// exported file, and the file it led to stays as it was.
TEST(ExportFolder, LinksUnderExportedNamesAreReplacedNotFollowed) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  Instance app;
  const fs::path root = app.tmp.path / "Kleidung", outside = app.tmp.path / "draussen";
  const std::string top = pathText(root / "mp_m_freemode_01_mp_m_links^");
  ASSERT_EQ(fixture::writeFile(top + "jbib_000_u.ydd", fixture::buildYDD({})), "");
  ASSERT_EQ(fixture::writeFile(top + "jbib_diff_000_a_uni.ytd", fixture::buildYTD({})), "");
  testing::writeAll(outside / "geheim", "fremd");
  const fs::path target = app.tmp.path / "server";
  const fs::path manifest = target / "links" / "fxmanifest.lua";
  const fs::path stream = target / "links" / "stream" / "mp_m_freemode_01_mp_m_links" /
                          "mp_m_freemode_01_mp_m_links^jbib_000_u.ydd";
  fs::create_directories(stream.parent_path());
  fs::create_symlink(outside / "geheim", manifest);
  fs::create_symlink(outside / "geheim", stream);
  app.start({"--root", pathText(root)});
  const Json items = app.itemsWhen(1);
  ASSERT_EQ(items.size(), 1u);
  const Reply run = app.post("/api/export", Json{{"name", "links"}, {"ids", {items[0]["id"]}}, {"dir", pathText(target)},
                                                 {"dry", false}}.dump());
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(testing::readAll(outside / "geheim"), "fremd");
  for (const fs::path& p : {manifest, stream}) {
    SCOPED_TRACE(pathText(p));
    EXPECT_FALSE(fs::is_symlink(p));
    EXPECT_TRUE(fs::is_regular_file(p));
  }
  EXPECT_TRUE(testing::readAll(stream) == testing::readAll(toPath(top + "jbib_000_u.ydd")));
  for (const auto& e : fs::recursive_directory_iterator(target))
    EXPECT_NE(e.path().extension(), ".tmp") << pathText(e.path());
}

// What the stream files are made of: every alternate from its own source file
// (a piece's folder may hold an alternate of the other skin, which the
// library groups with it), and the limit of 26 texture variants counted over
// races as well as letters.
TEST(ExportSources, AlternatesOfTheirOwnSkinAndVariantsCounted) {
  Instance app;
  const fs::path root = app.tmp.path / "Kleidung";
  const std::string top = (root / "mp_m_freemode_01_mp_m_alt^").string();
  ASSERT_EQ(fixture::writeFile(top + "jbib_000_u.ydd", fixture::buildYDD({})), "");
  ASSERT_EQ(fixture::writeFile(top + "jbib_diff_000_a_uni.ytd", fixture::buildYTD({})), "");
  // Alternates are copied, never read: their text names the file they are.
  for (const char* alt : {"jbib_000_r_1", "jbib_000_u_1", "jbib_000_u_2"})
    testing::writeAll(toPath(top + alt + ".ydd"), std::string("Quelle ") + alt);
  // Two torsos: 25 letters plus a second race under "a" (26 variants) and all
  // 26 letters plus that second race (27).
  for (const auto& [num, last] : {std::pair{1, 'y'}, {2, 'z'}}) {
    ASSERT_EQ(fixture::writeFile(top + "uppr_00" + std::to_string(num) + "_u.ydd", fixture::buildYDD({})), "");
    const std::string diff = top + "uppr_diff_00" + std::to_string(num) + "_";
    for (char c = 'a'; c <= last; ++c)
      ASSERT_EQ(fixture::writeFile(diff + c + "_uni.ytd", fixture::buildYTD({})), "");
    ASSERT_EQ(fixture::writeFile(diff + "a_whi.ytd", fixture::buildYTD({})), "");
  }
  app.start({"--root", root.string()});
  const Json items = app.itemsWhen(3);
  std::map<std::string, std::string> ids;
  for (const auto& it : items) ids[it["name"]] = it["id"];
  ASSERT_EQ(ids.size(), 3u) << items.dump();

  const fs::path target = app.tmp.path / "server";
  const Reply run = app.post("/api/export", Json{{"name", "alt"}, {"ids", {ids["jbib_000_u"]}}, {"dir", target.string()},
                                                 {"dry", false}}.dump());
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.json["warn"], (Json{"jbib_000_u: Alternativmodell mp_m_freemode_01_mp_m_alt^jbib_000_r_1.ydd gehört zu "
                                    "einer anderen Variante, übersprungen."}));
  const std::string stream = "alt/stream/mp_m_freemode_01_mp_m_alt/mp_m_freemode_01_mp_m_alt^";
  std::map<std::string, std::string> zipped;
  for (const auto& e : testing::readZip(app.data / "exports" / toPath(run.json["zip"].get<std::string>())))
    zipped[e.name] = e.data;
  EXPECT_EQ(zipped[stream + "jbib_000_u_1.ydd"], "Quelle jbib_000_u_1");
  EXPECT_EQ(zipped[stream + "jbib_000_u_2.ydd"], "Quelle jbib_000_u_2");
  EXPECT_EQ(testing::readAll(target / toPath(stream + "jbib_000_u_1.ydd")), "Quelle jbib_000_u_1");
  EXPECT_EQ(zipped.count(stream + "jbib_000_r_1.ydd"), 0u);

  // {piece, status, error}
  const std::tuple<const char*, int, const char*> limits[] = {
      {"uppr_001_u", 200, ""},
      {"uppr_002_u", 409, "uppr_002_u: mehr als 26 Texturvarianten."},
  };
  for (const auto& [piece, status, error] : limits) {
    SCOPED_TRACE(piece);
    const Reply plan = app.post("/api/export", Json{{"name", "viele"}, {"ids", {ids[piece]}}, {"dry", true}}.dump());
    EXPECT_EQ(plan.status, status) << plan.body;
    if (status == 200) EXPECT_EQ(plan.json["rows"][0]["tex"].size(), 26u);
    else EXPECT_EQ(plan.json["error"], error);
  }
}

// The real run as a long job: one top whose alternate is 96 MB of noise, so a
// run deflates for seconds while the test reads its progress, starts a second
// run and cancels it.
class ExportRunHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp = new TempDir();
    data = tmp->path / "daten";
    root = tmp->path / "Kleidung";
    const fs::path base = root / "mp_m_freemode_01_mp_m_gross^";
    ASSERT_EQ(fixture::writeFile(pathText(base) + "jbib_000_u.ydd", fixture::buildYDD({})), "");
    ASSERT_EQ(fixture::writeFile(pathText(base) + "jbib_diff_000_a_uni.ytd", fixture::buildYTD({})), "");
    std::string noise(96 << 20, '\0');
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(noise.data() + i, &v, 8);
    }
    testing::writeAll(toPath(pathText(base) + "jbib_000_u_1.ydd"), noise);
    prog = new Program({"--port=0", "--no-browser", "--data", pathText(data), "--root", pathText(root)},
                       tmp->path / "out.txt");
    port = waitForPort(data);
  }
  static void TearDownTestSuite() {
    delete prog;
    delete tmp;
  }
  static httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(300s);
    return c;
  }
  static std::pair<int, Json> post(const char* path, const Json& body) {
    auto r = client().Post(path, body.dump(), "application/json");
    if (!r) return {-1, Json()};
    return {r->status, Json::parse(r->body, nullptr, false)};
  }
  static Json progress() {
    auto r = client().Get("/api/export/progress");
    EXPECT_TRUE(r && r->status == 200);
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  std::string itemID() {
    for (int i = 0; i < 500; ++i) {
      auto r = client().Get("/api/items");
      if (r && r->status == 200) {
        Json list = Json::parse(r->body);
        if (list.size() == 1) return list[0]["id"];
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no item";
    return {};
  }
  // Waits (by a bounded number of polls) until the progress satisfies `pred`.
  Json waitProgress(const std::function<bool(const Json&)>& pred) {
    Json p;
    for (int i = 0; i < 20000; ++i) {
      p = progress();
      if (pred(p)) return p;
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "progress never reached: " << p.dump();
    return p;
  }
  static std::vector<std::string> exportsFolder() {
    std::vector<std::string> out;
    if (fs::exists(data / "exports"))
      for (const auto& e : fs::directory_iterator(data / "exports")) out.push_back(pathText(e.path().filename()));
    return out;
  }

  static TempDir* tmp;
  static fs::path data, root;
  static Program* prog;
  static int port;
};
TempDir* ExportRunHttp::tmp = nullptr;
fs::path ExportRunHttp::data, ExportRunHttp::root;
Program* ExportRunHttp::prog = nullptr;
int ExportRunHttp::port = -1;

TEST_F(ExportRunHttp, ProgressSecondRunAndCancel) {
  ASSERT_GT(port, 0);
  const std::string id = itemID();
  ASSERT_FALSE(id.empty());
  const Json idle = progress();
  EXPECT_EQ(idle, (Json{{"running", false}, {"files", 0}, {"filesTotal", 0}, {"bytes", 0}, {"bytesTotal", 0},
                        {"current", ""}}));

  const fs::path target = tmp->path / "ziel";
  fs::create_directories(target);
  auto [dryStatus, plan] = post("/api/export", {{"name", "gross"}, {"ids", {id}}, {"dry", true}});
  ASSERT_EQ(dryStatus, 200) << plan.dump();
  const size_t planned = plan["files"].size();

  auto run = std::async(std::launch::async, [&] {
    return post("/api/export", {{"name", "gross"}, {"ids", {id}}, {"dir", pathText(target)}, {"dry", false}});
  });
  // The run reports totals over both passes (zip and folder) and bytes that grow.
  const Json first = waitProgress([](const Json& p) { return p["running"] == true && p["bytes"] > 0; });
  EXPECT_EQ(first["filesTotal"], 2 * planned);
  EXPECT_GT(first["bytesTotal"].get<int64_t>(), 2 * (int64_t(96) << 20));
  EXPECT_LT(first["bytes"].get<int64_t>(), first["bytesTotal"].get<int64_t>());
  const std::string current = first["current"];
  bool known = false;
  for (const auto& f : plan["files"]) known = known || f == current;
  EXPECT_TRUE(known) << current;
  const int64_t before = first["bytes"];
  waitProgress([before](const Json& p) { return p["bytes"].get<int64_t>() > before || p["running"] == false; });

  // While it writes: a second real run is refused, a dry run still answers.
  auto [busy, busyBody] = post("/api/export", {{"name", "zweiter"}, {"ids", {id}}, {"dry", false}});
  EXPECT_EQ(busy, 409);
  EXPECT_EQ(busyBody, (Json{{"error", "Es läuft bereits ein Export. Warte, bis er fertig ist, oder brich ihn ab."}}));
  auto [dryAgain, dryPlan] = post("/api/export", {{"name", "gross"}, {"ids", {id}}, {"dry", true}});
  EXPECT_EQ(dryAgain, 200);
  EXPECT_EQ(dryPlan, plan);

  auto [cancelStatus, cancelBody] = post("/api/export/cancel", Json::object());
  EXPECT_EQ(cancelStatus, 200);
  EXPECT_EQ(cancelBody, (Json{{"ok", true}}));
  auto [status, reply] = run.get();
  EXPECT_EQ(status, 409);
  EXPECT_EQ(reply, (Json{{"error", "Export abgebrochen."}, {"cancelled", true}}));
  // Neither the zip nor its temporary file nor the resource folder is left.
  EXPECT_EQ(exportsFolder(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(target / "gross"));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(progress(), idle);

  // A cancel without a run changes nothing; the next run writes its zip.
  std::tie(cancelStatus, cancelBody) = post("/api/export/cancel", Json::object());
  EXPECT_EQ(cancelStatus, 200);
  auto [again, done] = post("/api/export", {{"name", "gross"}, {"ids", {id}}, {"dry", false}});
  ASSERT_EQ(again, 200) << done.dump();
  EXPECT_EQ(exportsFolder(), std::vector<std::string>{done["zip"].get<std::string>()});
  EXPECT_EQ(progress(), idle);
}

}  // namespace
}  // namespace vesk
