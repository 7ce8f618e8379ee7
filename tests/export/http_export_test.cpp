// Black-box tests of the export routes: the real program scanning a fixture
// clothing folder, spoken to over HTTP; zips read back from the exports folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/json.h"
#include "export/zipread.h"
#include "fixtures/fixture.h"
#include "support/program.h"
#include "support/testutil.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Instance;

// Starts the program once per suite, so the tests share one data folder and one item list and
// depend on their order. The first test expects no exports folder, and the second expects its own
// zip to be the only entry there. A new test that writes an export belongs after those two.
class ExportHttp : public ::testing::Test {
 protected:
  // The library is laid out on disk before start(), so the background scan finds a complete
  // folder. A failed ASSERT leaves this function early and the program is then not started.
  static void SetUpTestSuite() {
    app = new Instance();
    data = app->data;
    root = app->tmp.path / "Kleidung";
    // Four pieces per gender: jbib (with an alternate), lowr (skin r), feet, uppr.
    fixture::FolderOptions opt;
    // Four pieces for each of two genders give eight items. The extra piece below makes nine, the
    // number items() waits for.
    opt.itemsPerGender = 4;
    ASSERT_EQ(fixture::writeClothingFolder(root.string(), opt), "");
    // A piece of its own for the unreadable-source case.
    const std::string extra = (root / "extra" / "mp_m_freemode_01_mp_m_x^").string();
    // The prefix ends in a caret, so appending the short name gives one file name,
    // mp_m_freemode_01_mp_m_x^task_000_u.ydd, and not a further folder level.
    ASSERT_EQ(fixture::writeFile(extra + "task_000_u.ydd", fixture::buildYDD({})), "");
    ASSERT_EQ(fixture::writeFile(extra + "task_diff_000_a_uni.ytd", fixture::buildYTD({})), "");
    // This zip sits directly in the data folder, one level above exports, where a download name
    // with a leading ".." would point.
    testing::writeAll(data / "geheim.zip", "nicht für draußen");
    app->start({"--root", root.string()});
  }
  static void TearDownTestSuite() { delete app; }
  httplib::Client client() { return app->client(30s); }
  // The scanned items (waits for the background scan): name -> id, in list order.
  std::vector<std::pair<std::string, std::string>> items() {
    auto c = client();
    Json list;
    // Polls up to 500 times with 20 ms between tries, so about 10 seconds of waiting plus the time
    // of the requests. A shorter list means the scan is still running. If nine never appear, the
    // last list received is used and the size check below fails without stopping the test.
    for (int i = 0; i < 500; ++i) {
      auto r = c.Get("/api/items");
      if (r && r->status == 200) {
        list = Json::parse(r->body);
        if (list.size() == 9) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::vector<std::pair<std::string, std::string>> out;
    // The key is folder plus name, such as a path ending in /male/uppr_000_u, because callers pick
    // pieces by folder ("/extra/") as well as by name.
    for (const auto& it : list) out.push_back({it["dir"].get<std::string>() + "/" + it["name"].get<std::string>(), it["id"]});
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
  // Reports a missing HTTP response as status -1 with a null Json. A body that is not JSON is
  // parsed without throwing and gives a discarded value, so the caller's status check still gets
  // to report the problem.
  Json post(const Json& body, int& status, std::string* type = nullptr) {
    auto c = client();
    auto r = c.Post("/api/export", body.dump(), "application/json");
    status = r ? r->status : -1;
    if (type && r) *type = r->get_header_value("Content-Type");
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  // Lists every entry and not just names ending in .zip, so a leftover temporary file would break
  // the comparisons too. Sorting is needed because directory iteration has no fixed order.
  std::vector<std::string> zipsInExports() {
    std::vector<std::string> out;
    if (fs::exists(data / "exports"))
      for (const auto& e : fs::directory_iterator(data / "exports")) out.push_back(e.path().filename().string());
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
  // Neither folder level exists yet, so the run has to create both.
  const fs::path target = app->tmp.path / "server" / "resources";
  int status = 0;
  Json plan = post({{"name", "mp_m_freemode_01_mp_m_winter"},
                    {"author", "O'Neil"},
                    {"ids", fixtureIDs()},
                    {"dir", target.string()},
                    {"dry", false}},
                   status);
  ASSERT_EQ(status, 200) << plan.dump();
  // The leading mp_m_freemode_01_mp_m_ is cut from the given name and only winter remains.
  EXPECT_EQ(plan["resource"], "winter");
  const std::string zip = plan["zip"];
  EXPECT_TRUE(std::regex_match(zip, std::regex(R"(winter_\d{8}_\d{6}\.zip)"))) << zip;
  EXPECT_EQ(plan["dir"], (target / "winter").string());
  EXPECT_EQ(zipsInExports(), std::vector<std::string>{zip});

  std::vector<testing::zipEntry> entries = testing::readZip(data / "exports" / zip);
  // Fatal on a mismatch because the loop uses one index for both lists.
  ASSERT_EQ(entries.size(), plan["files"].size());
  int64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string path = plan["files"][i];
    SCOPED_TRACE(path);
    // Planned paths are relative to the resource, while zip entries carry the resource folder in
    // front.
    EXPECT_EQ(entries[i].name, "winter/" + path);
    EXPECT_EQ(entries[i].method, 8);
    EXPECT_EQ(entries[i].data, testing::readAll(target / "winter" / path));
    total += int64_t(entries[i].data.size());
  }
  // The byte count is the sum of the uncompressed contents, not the size of the zip.
  EXPECT_EQ(plan["bytes"], total);
  // The apostrophe is removed from the author, as it would otherwise end the quoted string in the
  // manifest.
  EXPECT_NE(entries[0].data.find("author 'ONeil'\n"), std::string::npos);
  // A stream file is the library file itself.
  const std::string jbib = "stream/mp_m_freemode_01_mp_m_winter/mp_m_freemode_01_mp_m_winter^jbib_000_u.ydd";
  EXPECT_EQ(testing::readAll(target / "winter" / jbib), testing::readAll(root / "male" / "jbib_000_u.ydd"));

  auto c = client();
  auto r = c.Get(("/api/export/" + zip).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"" + zip + "\"");
  EXPECT_EQ(r->body, testing::readAll(data / "exports" / zip));
  // Range ends are inclusive, so 0-3 asks for four bytes, which are the signature every zip entry
  // header starts with.
  auto part = c.Get(("/api/export/" + zip).c_str(), {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, std::string("PK\x03\x04", 4));
  // Sends the server's own Last-Modified value back, so the file counts as unchanged.
  auto again = c.Get(("/api/export/" + zip).c_str(), {{"If-Modified-Since", r->get_header_value("Last-Modified")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
}

// Names that do not end in .zip get the JSON error, while a .zip name not found in exports gets
// the plain text 404. %5C and %2F are an encoded backslash and slash. A null body means that only
// the status and the absence of the outside file's text are checked.
TEST_F(ExportHttp, DownloadServesOnlyZipsOfTheExportsFolder) {
  auto c = client();
  // {path, status, body}
  const std::tuple<const char*, int, const char*> cases[] = {
      {"/api/export/port", 404, "{\"error\":\"nicht gefunden\"}\n"},
      {"/api/export/x.zip.tmp", 404, "{\"error\":\"nicht gefunden\"}\n"},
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
  // Removed only after extraID() has waited for the scan, so the program knows the texture and
  // meets its absence while exporting.
  fs::remove(root / "extra" / "mp_m_freemode_01_mp_m_x^task_diff_000_a_uni.ytd");
  // Earlier tests may have left zips, so the folder is compared with this snapshot and not with an
  // empty list.
  const std::vector<std::string> before = zipsInExports();
  int status = 0;
  // The dry run reads no file, so the missing texture goes unnoticed.
  Json plan = post({{"name", "fehlt"}, {"ids", {id}}, {"dry", true}}, status);
  ASSERT_EQ(status, 200) << plan.dump();
  EXPECT_EQ(plan["rows"].size(), 1u);
  Json err = post({{"name", "fehlt"}, {"ids", {id}}, {"dry", false}, {"dir", (app->tmp.path / "ziel").string()}}, status);
  EXPECT_EQ(status, 500);
  const std::string msg = err["error"];
  EXPECT_EQ(msg.rfind("Datei nicht lesbar: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("task_diff_000_a_uni.ytd"), std::string::npos) << msg;
  EXPECT_EQ(zipsInExports(), before);
  // The target folder must not appear either when a source cannot be read.
  EXPECT_FALSE(fs::exists(app->tmp.path / "ziel"));
}

}  // namespace
}  // namespace vesk
