// The intake routes against the real program: upload sessions, plan, run and
// cancel; copying folders and files into the library folder, packing and the
// share archive; renaming a piece with its metadata.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "fixtures/fixture.h"
#include "support/program.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

// The fixture builder's bytes are copied into a std::string so that one value serves as a request
// body, as file contents for put and as the expected result of readAll.
std::string drawable() {
  auto b = fixture::buildYDD(fixture::YddSpec{});
  return std::string(b.begin(), b.end());
}
std::string dictionary() {
  auto b = fixture::buildYTD(fixture::YtdSpec{});
  return std::string(b.begin(), b.end());
}
// Parent folders are made first, so a test can name a nested path such as "sub/x.ytd" straight
// away. The library test also relies on a second put replacing what the file held.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  writeAll(p, bytes);
}
// Percent-encodes a query value byte by byte, so "../.." becomes "..%2F..": dots pass through,
// slashes do not. The loop variable is unsigned because a negative char would break both
// std::isalnum and the index into hex.
std::string enc(const std::string& s) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += char(c);
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}
// Gives a copy of the first item with that name, or a null Json when there is none. Tests use
// is_null() both to wait for an item to appear and to prove that one is gone.
Json byName(const Json& items, const std::string& name) {
  for (const auto& it : items)
    if (it["name"] == name) return it;
  return nullptr;
}
// Counts regular files at every depth. A folder that cannot be opened sets ec, so the loop never
// starts and the result is 0. Empty folders do not show up in the count.
size_t countFiles(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++n;
  return n;
}

TEST(ImportRoutes, UploadPlanRunCancel) {
  Instance p;
  p.start();
  const std::string ydd = drawable(), ytd = dictionary();

  // {session, rel, status, stored path below import-tmp ("" = nothing stored)}
  struct Up {
    std::string s, rel;
    int status;
    std::string stored;
  };
  const std::vector<Up> ups = {
      {"abc", "x.ydd", 400, ""},
      {"ABCdef1", "x.ydd", 400, ""},
      {"sess01", "../..", 400, ""},
      {"sess01", "bild.png", 200, ""},
      {"sess01", "anim.oac", 200, ""},
      {"sess01", "../../mp_m_freemode_01_mp_m_winter/jbib_000_u.ydd", 200,
       "sess01/mp_m_freemode_01_mp_m_winter/jbib_000_u.ydd"},
      {"sess01", "/mp_m_freemode_01_mp_m_winter\\jbib_diff_000_a_uni.ytd", 200,
       "sess01/mp_m_freemode_01_mp_m_winter/jbib_diff_000_a_uni.ytd"},
      {"sess01", "a:b?.ytd", 200, "sess01/a_b_.ytd"},
      {"sess01", "lose/hair_diff_004_a_uni.ytd", 200, "sess01/lose/hair_diff_004_a_uni.ytd"},
  };
  const fs::path area = p.data / "import-tmp";
  for (const auto& u : ups) {
    SCOPED_TRACE(u.s + " " + u.rel);
    const bool tex = u.rel.find(".ytd") != std::string::npos;
    Reply r = p.post("/api/import/upload?s=" + enc(u.s) + "&rel=" + enc(u.rel), tex ? ytd : ydd,
                     "application/octet-stream");
    EXPECT_EQ(r.status, u.status) << r.body;
    if (u.status == 400) { EXPECT_TRUE(r.json["error"].is_string()); }
    if (!u.stored.empty()) { EXPECT_EQ(readAll(area / toPath(u.stored)), tex ? ytd : ydd); }
    if (u.status == 200 && u.stored.empty()) { EXPECT_EQ(r.json["skipped"], true); }
  }
  EXPECT_EQ(countFiles(area), 4u);

  // The session wins over the path, even when it is invalid.
  Reply bad = p.post("/api/import/plan", R"({"path":)" + testing::jsonQuote(pathText(p.data)) + R"(,"session":"NO"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json["error"], "Dieser Ordner existiert nicht.");
  EXPECT_EQ(p.post("/api/import/plan", "kein json").status, 400);

  Reply plan = p.post("/api/import/plan", R"({"session":"sess01"})");
  ASSERT_EQ(plan.status, 200) << plan.body;
  EXPECT_EQ(plan.json["new"], 1);
  EXPECT_EQ(plan.json["ignored"], 1);  // a_b_.ytd is no clothing name
  EXPECT_EQ(plan.json["orphan"], 1);   // a texture without its drawable
  EXPECT_EQ(plan.json["unknown"], 1);
  EXPECT_EQ(plan.json["copy"], 2);
  ASSERT_EQ(plan.json["groups"].size(), 2u);

  // A second session that is cancelled disappears; an invalid name deletes nothing.
  ASSERT_EQ(p.post("/api/import/upload?s=other1&rel=jbib_000_u.ydd", ydd, "application/octet-stream").status, 200);
  EXPECT_EQ(p.post("/api/import/cancel", R"({"session":"OTHER1"})").json["ok"], true);
  EXPECT_TRUE(fs::exists(area / "other1"));
  EXPECT_EQ(p.post("/api/import/cancel", R"({"session":"other1"})").json["ok"], true);
  EXPECT_FALSE(fs::exists(area / "other1"));

  Reply run = p.post("/api/import/run", R"({"session":"sess01"})");
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.json["copied"], 2);
  EXPECT_EQ(run.json["failed"], 0);
  EXPECT_EQ(run.json["stopped"], false);
  EXPECT_FALSE(fs::exists(area / "sess01"));
  const fs::path dlc = p.data / "library" / "openiv" / "winter";
  EXPECT_EQ(readAll(dlc / "mp_m_freemode_01_mp_m_winter^jbib_000_u.ydd"), ydd);
  Json items = p.itemsWhen(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["gender"], "m");
  EXPECT_EQ(items[0]["tex"].size(), 1u);

  // The same files again from a folder on disk: everything is there already.
  const fs::path src = p.tmp.path / "export" / "mp_m_freemode_01_mp_m_winter";
  put(src / "jbib_000_u.ydd", ydd);
  put(src / "jbib_diff_000_a_uni.ytd", ytd);
  Reply again = p.post("/api/import/run", R"({"path":)" + testing::jsonQuote(pathText(src)) + R"(})");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json["copied"], 0);
  EXPECT_EQ(again.json["dup"], 1);
  EXPECT_TRUE(fs::exists(src / "jbib_000_u.ydd"));  // a picked folder stays untouched

  Reply prog = p.get("/api/import/progress");
  EXPECT_EQ(prog.json["running"], false);
  EXPECT_EQ(prog.json["filesTotal"], 0);
  EXPECT_EQ(p.post("/api/import/stop", "{}").json["ok"], false);
}

// Reads a zip from memory: entry name -> contents.
std::map<std::string, std::string> readZip(const std::string& bytes, std::vector<std::string>& order) {
  // The map sorts by name, so the sequence of entries in the archive is kept separately in order.
  // The share test needs it to check which entry comes first.
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // The name is copied at once because libarchive reuses the entry for the next header.
    std::string data, name = archive_entry_pathname(e);
    char buf[65536];
    // The count is signed: 0 marks the end of the entry and a negative value an error, and both
    // end the loop. An entry larger than the buffer is put together from several reads.
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) data.append(buf, size_t(n));
    order.push_back(name);
    out[name] = std::move(data);
  }
  archive_read_free(a);
  return out;
}

TEST(LibraryFolderRoutes, ImportAgainUploadPackAndShare) {
  Instance p;
  p.start();
  const std::string ydd = drawable(), ytd = dictionary();
  const fs::path src = p.tmp.path / "Winter Pack!";
  put(src / "jbib_000_u.ydd", ydd);
  put(src / "sub" / "jbib_diff_000_a_uni.ytd", ytd);
  put(src / "readme.txt", "x");

  Reply first = p.post("/api/lib/import", R"({"path":)" + testing::jsonQuote(pathText(src)) + R"(})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["copied"], 2);
  fs::path target;
  for (const auto& e : fs::directory_iterator(p.data / "library"))
    if (pathText(e.path().filename()).rfind("Winter_Pack_", 0) == 0) target = e.path();
  ASSERT_FALSE(target.empty());
  EXPECT_EQ(pathText(target.filename()).size(), std::string("Winter_Pack_").size() + 4);
  EXPECT_EQ(readAll(target / "sub" / "jbib_diff_000_a_uni.ytd"), ytd);
  EXPECT_FALSE(fs::exists(target / "readme.txt"));

  // Removed from the library list, then imported again with everything still
  // there: the earlier copy stays and becomes a root again.
  ASSERT_EQ(p.post("/api/roots", R"({"remove":)" + testing::jsonQuote(pathText(target)) + R"(})").status, 200);
  Reply second = p.post("/api/lib/import", R"({"path":)" + testing::jsonQuote(pathText(src)) + R"(})");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json["copied"], 0);
  EXPECT_EQ(readAll(target / "jbib_000_u.ydd"), ydd);
  // A file of another size at the target is never overwritten.
  put(src / "jbib_000_u.ydd", ydd + "mehr");
  p.post("/api/roots", R"({"remove":)" + testing::jsonQuote(pathText(target)) + R"(})");
  Reply clash = p.post("/api/lib/import", R"({"path":)" + testing::jsonQuote(pathText(src)) + R"(})");
  EXPECT_EQ(clash.status, 500);
  EXPECT_EQ(clash.json["error"].get<std::string>().rfind("Kopieren fehlgeschlagen: ", 0), 0u);
  EXPECT_EQ(readAll(target / "jbib_000_u.ydd"), ydd);
  put(src / "jbib_000_u.ydd", ydd);

  // {folder, status, error}
  const fs::path empty = p.tmp.path / "leer";
  fs::create_directories(empty);
  put(empty / "notiz.txt", "x");
  const fs::path sibling = toPath(pathText(p.data) + "2");  // ".../daten2" beside ".../daten"
  put(sibling / "lowr_001_u.ydd", ydd);
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {pathText(empty), 400, "In diesem Ordner liegen keine .ydd- oder .ytd-Dateien."},
      {pathText(p.tmp.path / "fehlt"), 400, "Dieser Ordner existiert nicht."},
      {pathText(p.data), 400, "Dieser Ordner ist schon in der Datenbank."},
      {pathText(p.data / "library"), 400, "Dieser Ordner ist schon in der Datenbank."},
      {pathText(sibling), 200, ""},
      {"", 400, "Ungültige Anfrage"},
  };
  const size_t before = countFiles(p.data / "library");
  for (const auto& [folder, status, err] : cases) {
    SCOPED_TRACE(folder);
    Reply r = p.post("/api/lib/import", R"({"path":)" + testing::jsonQuote(folder) + "}");
    EXPECT_EQ(r.status, status) << r.body;
    if (!err.empty()) { EXPECT_EQ(r.json["error"], err); }
  }
  EXPECT_EQ(countFiles(p.data / "library"), before + 1);  // the sibling's file
  for (const auto& e : fs::directory_iterator(p.data / "library"))
    EXPECT_EQ(pathText(e.path().filename()).rfind("leer_", 0), std::string::npos) << "empty target left behind";

  // Single files into a batch folder.
  EXPECT_EQ(p.post("/api/lib/upload?batch=import_250131142501&name=" + enc("../jbib_002_u.ydd"), ydd,
                   "application/octet-stream").status, 200);
  EXPECT_EQ(readAll(p.data / "library" / "import_250131142501" / "jbib_002_u.ydd"), ydd);
  EXPECT_EQ(p.post("/api/lib/upload?batch=" + enc("!!!") + "&name=jbib_003_u.ydd", ydd, "application/octet-stream").status, 200);
  EXPECT_TRUE(fs::exists(p.data / "library" / "import" / "jbib_003_u.ydd"));
  Reply png = p.post("/api/lib/upload?batch=x&name=bild.png", "png", "application/octet-stream");
  EXPECT_EQ(png.status, 400);
  EXPECT_EQ(png.json["error"], "Nur .ydd- und .ytd-Dateien");
  EXPECT_EQ(p.post("/api/lib/finish", "{}").json["ok"], true);

  // A root outside the data folder with metadata: packing moves both.
  const fs::path outside = p.tmp.path / "draussen";
  put(outside / "feet_004_u.ydd", ydd);
  ASSERT_EQ(p.post("/api/roots", R"({"add":)" + testing::jsonQuote(pathText(outside)) + R"(})").status, 200);
  Json items;
  Instance::waitFor([&] {
    items = p.get("/api/items").json;
    return !byName(items, "feet_004_u").is_null() && !p.get("/api/state").json["scan"]["running"].get<bool>();
  });
  const Json feet = byName(items, "feet_004_u");
  ASSERT_FALSE(feet.is_null());
  ASSERT_EQ(p.post("/api/meta/" + feet["id"].get<std::string>(), R"({"fav":true,"tags":["blau"],"note":"n","title":"T"})").status, 200);
  EXPECT_EQ(p.get("/api/share/info").json["outside"], 1);
  Reply refused = p.get("/api/share");
  EXPECT_EQ(refused.status, 409);

  Reply pack = p.post("/api/lib/pack", "{}");
  ASSERT_EQ(pack.status, 200) << pack.body;
  EXPECT_EQ(pack.json["folders"], 1);
  EXPECT_EQ(pack.json["copied"], 1);
  Json moved;
  Instance::waitFor([&] {
    moved = byName(p.get("/api/items").json, "feet_004_u");
    return !moved.is_null() && moved["root"].get<std::string>().find("library") != std::string::npos &&
           !p.get("/api/state").json["scan"]["running"].get<bool>();
  });
  ASSERT_FALSE(moved.is_null());
  EXPECT_EQ(moved["meta"]["tags"][0], "blau");
  EXPECT_EQ(moved["meta"]["title"], "T");
  Reply info = p.get("/api/share/info");
  EXPECT_EQ(info.json["outside"], 0);
  EXPECT_GT(info.json["bytes"].get<int64_t>(), int64_t(5 * ydd.size()));

  // The share archive: program first, then the data folder without the left-out parts.
  put(p.data / "trash" / "alt.ydd", ydd);
  put(p.data / "exports" / "paket.zip", "zip");
  put(p.data / "library" / "halb.ydd.tmp", "tmp");
  put(p.data / "library" / "x.ytd.vesk-backup", "bak");
  Reply zip = p.get("/api/share");
  ASSERT_EQ(zip.status, 200);
  EXPECT_NE(zip.header("Content-Disposition").find("VESK-Studio_"), std::string::npos);
  std::vector<std::string> order;
  const auto entries = readZip(zip.body, order);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order[0], "VESK-Studio/" + pathText(toPath(VESK_BINARY).filename()));
  EXPECT_EQ(entries.at(order[0]).size(), fs::file_size(VESK_BINARY));
  const std::string rel = "VESK-Studio/VESK-Studio-Daten/library/" + pathText(target.filename()) + "/sub/jbib_diff_000_a_uni.ytd";
  ASSERT_TRUE(entries.count(rel)) << rel;
  EXPECT_EQ(entries.at(rel), ytd);
  EXPECT_TRUE(entries.count("VESK-Studio/VESK-Studio-Daten/library.json"));
  for (const auto& name : order) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find("/trash/"), std::string::npos);
    EXPECT_EQ(name.find("/exports/"), std::string::npos);
    EXPECT_EQ(name.find(".tmp"), std::string::npos);
    EXPECT_EQ(name.find(".vesk-backup"), std::string::npos);
    EXPECT_EQ(name.find("vesk.log"), std::string::npos);
  }
  EXPECT_EQ(p.get("/api/share/progress").json["files"].get<int64_t>(), int64_t(order.size()));

  EXPECT_EQ(p.post("/api/lib/clear", "{}").json["ok"], true);
  EXPECT_EQ(p.get("/api/items").json.size(), 0u);
  EXPECT_TRUE(fs::exists(target / "jbib_000_u.ydd"));  // files stay
}

// Folders are compared as the system resolves them: a link to the data
// folder or into a library root is refused like the folder itself, and a
// picked folder that holds the data folder copies everything but the
// program's own library.
TEST(LibraryFolderRoutes, ImportComparesRealPaths) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  Instance p;
  const std::string ydd = drawable();
  const fs::path root = p.tmp.path / "kleidung";
  put(root / "jbib_000_u.ydd", ydd);
  put(p.data / "library" / "alt" / "jbib_001_u.ydd", ydd);
  p.start({"--root", pathText(root)});
  ASSERT_EQ(p.itemsWhen(1).size(), 1u);
  const fs::path links = p.tmp.path / "links";
  fs::create_directories(links);
  fs::create_symlink(p.data, links / "daten");
  fs::create_symlink(p.data / "library", links / "bibliothek");
  fs::create_symlink(root, links / "wurzel");
  const size_t before = countFiles(p.data / "library");
  for (const char* name : {"daten", "bibliothek", "wurzel"}) {
    SCOPED_TRACE(name);
    Reply r = p.post("/api/lib/import", Json{{"path", pathText(links / toPath(name))}}.dump());
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json["error"], "Dieser Ordner ist schon in der Datenbank.");
  }
  EXPECT_EQ(countFiles(p.data / "library"), before);

  // The temporary folder holds the data folder and a clothing folder of its own.
  put(p.tmp.path / "neu" / "lowr_002_u.ydd", ydd);
  Reply r = p.post("/api/lib/import", Json{{"path", pathText(p.tmp.path)}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["copied"], 2);  // neu/lowr_002_u.ydd and kleidung/jbib_000_u.ydd
  EXPECT_EQ(countFiles(p.data / "library"), before + 2);
}

// The share of a signed-in program: nothing of the sign-in, the account or
// the online records goes along, and a file name with backslashes (legal on
// Linux) reaches the archive as one name that unpacks in its place.
TEST(LibraryFolderRoutes, ShareHoldsNoAccountDataAndNoBackslashes) {
#ifdef _WIN32
  GTEST_SKIP() << "a file name with backslashes exists only on Linux (on Windows the backslash separates folders)";
#endif
  Instance p;
  const std::string token = "geheimer-schluessel-4711";
  writeAll(p.data / "auth.json", R"({"user": {"id": "42", "name": "Nelly"}})");
  writeAll(p.data / "account.json",
           Json{{"base", "http://127.0.0.1:1"}, {"credential", token}, {"role", "owner"}, {"issuer", "http://127.0.0.1:1"}}
               .dump());
  writeAll(p.data / "online.json", R"({"files": {"clothing/p/a.ydd": {"sha": "00", "own": true}}, "last": 1})");
  writeAll(p.data / "avatar.img", "bild");
  const std::string ydd = drawable();
  put(p.data / "library" / "pack" / "..\\..\\jbib_009_u.ydd", ydd);
  put(p.data / "library" / "pack" / "jbib_010_u.ydd", ydd);
  p.start();
  Reply zip = p.get("/api/share");
  ASSERT_EQ(zip.status, 200) << zip.body;
  std::vector<std::string> order;
  const auto entries = readZip(zip.body, order);
  const std::string data = "VESK-Studio/VESK-Studio-Daten/";
  EXPECT_TRUE(entries.count(data + "library/pack/jbib_010_u.ydd"));
  const auto cleaned = entries.find(data + "library/pack/.._.._jbib_009_u.ydd");
  EXPECT_TRUE(cleaned != entries.end() && cleaned->second == ydd);
  for (const auto& [name, bytes] : entries) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find('\\'), std::string::npos);
    for (const char* left : {"auth.json", "account.json", "online.json", "avatar.img"})
      EXPECT_NE(name, data + left);
    EXPECT_EQ(bytes.find(token), std::string::npos);
  }
}

// One drop of the folders male/ and female/ holds files of one name; each
// keeps its folder in the batch, so both arrive and the scanner reads the
// gender from the folder. A path that comes twice still keeps both files.
TEST(LibraryFolderRoutes, TrialRunTellsWhatTheCopyTakesAndWritesNothing) {
  Instance p;
  p.start();
  const std::string ydd = drawable(), ytd = dictionary();
  const fs::path src = p.tmp.path / toPath("Sommer Ärmel");
  put(src / "jbib_000_u.ydd", ydd);
  put(src / "sub" / "jbib_diff_000_a_uni.ytd", ytd);
  put(src / "readme.txt", "nicht mitgezählt");
  const std::string dry = R"({"dry": true, "path":)" + testing::jsonQuote(pathText(src)) + R"(})";

  Reply first = p.post("/api/lib/import", dry);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["files"], 2);
  EXPECT_EQ(first.json["bytes"], int64_t(ydd.size() + ytd.size()));
  EXPECT_GT(first.json["free"].get<int64_t>(), 0);
  EXPECT_FALSE(fs::exists(p.data / "library")) << "a trial run copies nothing";
  EXPECT_EQ(p.get("/api/state").json["roots"].size(), 0u);

  // After the copy nothing is missing; a changed file counts again.
  ASSERT_EQ(p.post("/api/lib/import", R"({"path":)" + testing::jsonQuote(pathText(src)) + R"(})").status, 200);
  Reply again = p.post("/api/lib/import", dry);
  EXPECT_EQ(again.json["files"], 0);
  EXPECT_EQ(again.json["bytes"], 0);
  put(src / "jbib_000_u.ydd", ydd + "länger");
  Reply changed = p.post("/api/lib/import", dry);
  EXPECT_EQ(changed.json["files"], 1);
  EXPECT_EQ(changed.json["bytes"], int64_t(ydd.size() + std::string("länger").size()));
  // A folder that holds the data folder: the app's own copies are not counted again.
  Reply around = p.post("/api/lib/import", R"({"dry": true, "path":)" + testing::jsonQuote(pathText(p.tmp.path)) + R"(})");
  ASSERT_EQ(around.status, 200) << around.body;
  EXPECT_EQ(around.json["files"], 2);

  // The real run's refusals come before any measuring.
  const fs::path empty = p.tmp.path / "leer";
  put(empty / "notiz.txt", "x");
  Reply none = p.post("/api/lib/import", R"({"dry": true, "path":)" + testing::jsonQuote(pathText(empty)) + R"(})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json["error"], "In diesem Ordner liegen keine .ydd- oder .ytd-Dateien.");
  Reply inside = p.post("/api/lib/import", R"({"dry": true, "path":)" + testing::jsonQuote(pathText(p.data)) + R"(})");
  EXPECT_EQ(inside.json["error"], "Dieser Ordner ist schon in der Datenbank.");
}

TEST(LibraryFolderRoutes, UploadKeepsFilesOfOneNameApart) {
  Instance p;
  p.start();
  fixture::YddSpec big;
  big.drawables[0].lods[0]->at(0).geoms[0].vertices = 64;
  const std::string a = drawable(), b = [&] {
    auto v = fixture::buildYDD(big);
    return std::string(v.begin(), v.end());
  }();
  ASSERT_NE(a, b);
  // columns: name sent, body, where it lands in the batch folder
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"male/jbib_000_u.ydd", a, "male/jbib_000_u.ydd"},
      {"female/jbib_000_u.ydd", b, "female/jbib_000_u.ydd"},
      {"lowr_001_u.ydd", a, "lowr_001_u.ydd"},
      {"lowr_001_u.ydd", b, "2/lowr_001_u.ydd"},  // the same path twice
      {"..\\..\\female\\.\\feet_002_u.ydd", a, "female/feet_002_u.ydd"},
  };
  const fs::path batch = p.data / "library" / "import_250131142501";
  for (const auto& [name, body, where] : cases) {
    SCOPED_TRACE(name);
    Reply r = p.post("/api/lib/upload?batch=import_250131142501&name=" + enc(name), body, "application/octet-stream");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(readAll(batch / toPath(where)) == body) << where;
  }
  EXPECT_EQ(countFiles(batch), std::size(cases));
  ASSERT_EQ(p.post("/api/lib/finish", "{}").status, 200);
  const Json items = p.itemsWhen(std::size(cases));
  ASSERT_EQ(items.size(), std::size(cases));
  std::map<std::string, int> tops;  // gender -> vertices of the jbib_000_u there
  for (const auto& it : items)
    if (it["name"] == "jbib_000_u") tops[it["gender"].get<std::string>()] = it["verts"].get<int>();
  EXPECT_EQ(tops.size(), 2u);
  EXPECT_NE(tops["m"], tops["f"]);
  EXPECT_EQ(tops["f"], 64);
}

// Links planted in the library folder or beside a piece are never followed:
// no file outside gets written, and a link under a new name counts as a file
// in the way.
TEST(LibraryFolderRoutes, PlantedLinksAreNeverFollowed) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  Instance p;
  const fs::path outside = p.tmp.path / "draussen", root = p.tmp.path / "kleidung";
  const std::string ydd = drawable(), ytd = dictionary(), secret = "fremde Datei";
  put(outside / "geheim", secret);
  fs::create_directories(outside / "ordner");
  put(root / "jbib_003_u.ydd", ydd);
  p.start({"--root", pathText(root)});
  const Json items = p.itemsWhen(1);
  ASSERT_EQ(items.size(), 1u);

  {
    SCOPED_TRACE("a folder of an import target that is a link to elsewhere");
    const fs::path src = p.tmp.path / "Paket";
    put(src / "jbib_000_u.ydd", ydd);
    ASSERT_EQ(p.post("/api/lib/import", R"({"path":)" + testing::jsonQuote(pathText(src)) + R"(})").status, 200);
    fs::path target;
    for (const auto& e : fs::directory_iterator(p.data / "library")) target = e.path();
    ASSERT_EQ(p.post("/api/roots", R"({"remove":)" + testing::jsonQuote(pathText(target)) + R"(})").status, 200);
    fs::create_symlink(outside / "ordner", target / "sub");
    put(src / "sub" / "jbib_diff_000_a_uni.ytd", ytd);
    Reply r = p.post("/api/lib/import", R"({"path":)" + testing::jsonQuote(pathText(src)) + R"(})");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json.value("error", std::string()).rfind("Kopieren fehlgeschlagen: ", 0), 0u) << r.body;
    EXPECT_TRUE(fs::is_empty(outside / "ordner"));
  }
  {
    SCOPED_TRACE("a link under the former temporary name of an upload");
    const fs::path batch = p.data / "library" / "import_250131142501";
    fs::create_directories(batch);
    fs::create_symlink(outside / "geheim", batch / "jbib_001_u.ydd.tmp");
    Reply r = p.post("/api/lib/upload?batch=import_250131142501&name=jbib_001_u.ydd", ydd, "application/octet-stream");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(readAll(outside / "geheim"), secret);
    EXPECT_TRUE(readAll(batch / "jbib_001_u.ydd") == ydd);
  }
  {
    SCOPED_TRACE("a link, even a dangling one, under the name a rename would give");
    fs::create_symlink(outside / "fehlt", root / "jbib_004_u.ydd");
    Reply r = p.post("/api/rename/" + items[0]["id"].get<std::string>(), R"({"slot":"jbib","num":4})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json["error"], "Die Datei jbib_004_u.ydd existiert bereits in diesem Ordner.");
    EXPECT_TRUE(fs::is_symlink(root / "jbib_004_u.ydd"));
    EXPECT_TRUE(fs::exists(root / "jbib_003_u.ydd"));
  }
}

// A ped folder holding files with and without its stream prefix is one pack
// in the library and one DLC in the import plan, and planning the import of a
// folder the library already lists finds its pieces as duplicates.
TEST(ImportRoutes, OneFolderIsOnePack) {
  Instance p;
  const fs::path root = p.tmp.path / "kleidung";
  const fs::path ped = root / "mp_f_freemode_01_mp_f_army";
  const std::string ydd = drawable(), ytd = dictionary();
  put(ped / "jbib_000_u.ydd", ydd);
  put(ped / "jbib_diff_000_a_uni.ytd", ytd);
  put(ped / "mp_f_freemode_01_mp_f_army^jbib_001_u.ydd", ydd);
  put(ped / "mp_f_freemode_01_mp_f_army^jbib_diff_001_a_uni.ytd", ytd);
  p.start({"--root", pathText(root)});
  const Json items = p.itemsWhen(2);
  ASSERT_EQ(items.size(), 2u);
  for (const auto& it : items) {
    SCOPED_TRACE(it["name"].get<std::string>());
    EXPECT_EQ(it["pack"], "army");
    EXPECT_EQ(it["gender"], "f");
  }

  Reply plan = p.post("/api/import/plan", Json{{"path", pathText(ped)}}.dump());
  ASSERT_EQ(plan.status, 200) << plan.body;
  ASSERT_EQ(plan.json["groups"].size(), 1u) << plan.body;
  EXPECT_EQ(plan.json["groups"][0]["dlc"], "army");
  EXPECT_EQ(plan.json["groups"][0]["items"], 2);
  EXPECT_EQ(plan.json["new"], 0);
  EXPECT_EQ(plan.json["dup"], 2);
  EXPECT_EQ(plan.json["copy"], 0);
}

TEST(RenameRoute, PlanCollisionsMoveAndCopy) {
  Instance p;
  const fs::path root = p.tmp.path / "kleidung";
  const std::string ydd = drawable(), ytd = dictionary();
  const std::string pre = "mp_m_freemode_01_mp_m_winter^";
  put(root / toPath(pre + "jbib_003_u.ydd"), ydd);
  put(root / toPath(pre + "jbib_003_u_1.ydd"), ydd);
  put(root / toPath(pre + "jbib_diff_003_a_uni.ytd"), ytd);
  put(root / toPath(pre + "jbib_diff_003_b_bla.ytd"), ytd);
  // Two textures of one letter: any rename of this piece gives both one name.
  put(root / toPath(pre + "jbib_005_u.ydd"), ydd);
  put(root / toPath(pre + "jbib_diff_005_a_uni.ytd"), ytd);
  put(root / toPath(pre + "jbib_diff_005_a_bla.ytd"), ytd);
  p.start({"--root", pathText(root)});
  Json items = p.itemsWhen(2);
  const Json it = byName(items, "jbib_003_u");
  ASSERT_FALSE(it.is_null());
  const std::string id = it["id"];
  const std::string other = byName(items, "jbib_005_u")["id"];
  ASSERT_EQ(p.post("/api/meta/" + id, R"({"fav":true,"tags":["rot","neu"],"note":"","title":""})").status, 200);

  // {body, status, error}
  const std::vector<std::tuple<std::string, int, std::string>> refused = {
      {R"({"slot":"p_head","num":3})", 409, "Komponenten und Props lassen sich nicht ineinander umwandeln."},
      {R"({"slot":"jbib","num":1000})", 409, "Die Nummer muss zwischen 0 und 999 liegen."},
      {R"({"slot":"jbib","num":-1})", 409, "Die Nummer muss zwischen 0 und 999 liegen."},
      {R"({"slot":"hose","num":1})", 409, "Ungültiger Slot"},
      {R"({"slot":"jbib","num":5})", 409, "Die Datei " + pre + "jbib_005_u.ydd existiert bereits in diesem Ordner."},
      {R"({"slot":"jbib","num":5,"copy":true})", 409,
       "Die Datei " + pre + "jbib_005_u.ydd existiert bereits in diesem Ordner."},
      {"kaputt", 400, "Ungültige Anfrage"},
  };
  for (const auto& [body, status, err] : refused) {
    SCOPED_TRACE(body);
    Reply r = p.post("/api/rename/" + id, body);
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.json["error"], err);
  }
  Reply same = p.post("/api/rename/" + other, R"({"slot":"jbib","num":7,"dry":true})");
  EXPECT_EQ(same.status, 409);
  EXPECT_EQ(same.json["error"], "Zwei Dateien würden denselben Namen bekommen: " + pre + "jbib_diff_007_a_uni.ytd");
  EXPECT_EQ(p.post("/api/rename/00000000000000", R"({"slot":"jbib","num":1})").status, 404);

  Reply dry = p.post("/api/rename/" + id, R"({"slot":"jbib","num":12,"dry":true})");
  ASSERT_EQ(dry.status, 200) << dry.body;
  ASSERT_EQ(dry.json["ops"].size(), 4u);
  EXPECT_EQ(pathText(toPath(dry.json["ops"][1]["to"].get<std::string>()).filename()), pre + "jbib_012_u_1.ydd");
  EXPECT_TRUE(fs::exists(root / toPath(pre + "jbib_003_u.ydd")));

  Reply run = p.post("/api/rename/" + id, R"({"slot":"jbib","num":12})");
  ASSERT_EQ(run.status, 200) << run.body;
  // Component textures take the race of the skin: b_bla becomes b_uni.
  for (const char* n : {"jbib_012_u.ydd", "jbib_012_u_1.ydd", "jbib_diff_012_a_uni.ytd", "jbib_diff_012_b_uni.ytd"})
    EXPECT_TRUE(fs::exists(root / toPath(pre + n))) << n;
  EXPECT_FALSE(fs::exists(root / toPath(pre + "jbib_003_u.ydd")));
  items = p.get("/api/items").json;  // the move waited for its rescan
  const Json renamed = byName(items, "jbib_012_u");
  ASSERT_FALSE(renamed.is_null());
  EXPECT_TRUE(byName(items, "jbib_003_u").is_null());
  EXPECT_EQ(renamed["meta"]["tags"], Json::parse(R"(["rot","neu"])"));
  EXPECT_EQ(renamed["meta"]["fav"], true);

  // A copy leaves the original and its metadata where they are.
  Reply copy = p.post("/api/rename/" + renamed["id"].get<std::string>(), R"({"slot":"jbib","num":20,"copy":true})");
  ASSERT_EQ(copy.status, 200) << copy.body;
  items = p.get("/api/items").json;
  EXPECT_EQ(byName(items, "jbib_012_u")["meta"]["fav"], true);
  ASSERT_FALSE(byName(items, "jbib_020_u").is_null());
  EXPECT_EQ(byName(items, "jbib_020_u")["meta"]["fav"], false);
  EXPECT_EQ(readAll(root / toPath(pre + "jbib_diff_020_b_uni.ytd")), ytd);
}

// The scanner makes one piece of every file of a folder with the same prefix,
// slot and number, whatever its skin, alternate counter or letter. A rename
// that would put such a file into the renamed piece is refused (else the
// piece swallows it, or a drawable of the other skin replaces it).
TEST(RenameRoute, RefusesWhatWouldJoinThePiece) {
  Instance p;
  const fs::path root = p.tmp.path / "kleidung";
  const std::string ydd = drawable(), ytd = dictionary();
  // {folder, file already beside jbib_003_u, request, expected error ("" = planned)}
  struct Case {
    std::string folder, beside, body, error;
  };
  const std::string joins = " mit derselben Nummer; beide würden zu einem Teil zusammengelegt.";
  const std::vector<Case> cases = {
      {"andere-haut", "jbib_012_r.ydd", R"({"slot":"jbib","num":12})", "In diesem Ordner liegt schon jbib_012_r.ydd" + joins},
      {"nur-textur", "jbib_diff_012_b_uni.ytd", R"({"slot":"jbib","num":12})",
       "In diesem Ordner liegt schon jbib_diff_012_b_uni.ytd" + joins},
      {"lose-alternative", "jbib_012_u_3.ydd", R"({"slot":"jbib","num":12})",
       "In diesem Ordner liegt schon jbib_012_u_3.ydd" + joins},
      {"kopie-andere-haut", "", R"({"slot":"jbib","num":3,"skin":"r","copy":true})",
       "In diesem Ordner liegt schon jbib_003_u.ydd" + joins},
      {"anderer-praefix", "mp_m_freemode_01_mp_m_x^jbib_012_r.ydd", R"({"slot":"jbib","num":12})", ""},
      {"anderer-slot", "uppr_012_r.ydd", R"({"slot":"jbib","num":12})", ""},
      {"unterordner", "tiefer/jbib_012_r.ydd", R"({"slot":"jbib","num":12})", ""},
      {"eigene-haut", "", R"({"slot":"jbib","num":3,"skin":"r"})", ""},
  };
  for (const Case& c : cases) {
    put(root / toPath(c.folder) / "jbib_003_u.ydd", ydd);
    put(root / toPath(c.folder) / "jbib_diff_003_a_uni.ytd", ytd);
    if (!c.beside.empty()) put(root / toPath(c.folder) / toPath(c.beside), c.beside.ends_with(".ytd") ? ytd : ydd);
  }
  p.start({"--root", pathText(root)});
  // One piece per folder, plus the other skin's, the texture-only one, the
  // other prefix's, the other slot's and the one in the subfolder (the stray
  // alternate makes none).
  const Json items = p.itemsWhen(cases.size() + 5);
  ASSERT_EQ(items.size(), cases.size() + 5) << items.dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string id;
    for (const auto& it : items)
      if (it["name"] == "jbib_003_u" && it["dir"] == pathText(root / toPath(c.folder))) id = it["id"];
    ASSERT_FALSE(id.empty()) << items.dump();
    Json body = Json::parse(c.body);
    body["dry"] = true;
    Reply r = p.post("/api/rename/" + id, body.dump());
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << r.body;
    } else {
      EXPECT_EQ(r.status, 409) << r.body;
      EXPECT_EQ(r.json["error"], c.error);
    }
  }
}

}  // namespace
}  // namespace vesk::testing
