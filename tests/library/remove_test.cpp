// Removal: moving files without replacing anything, relative paths inside a
// root, batch names; and over HTTP hiding, restoring and trashing items of
// two roots and a work folder.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <regex>

#include "libtest.h"
#include "library/names.h"
#include "library/remove.h"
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
using testing::readAll;
using testing::writeAll;

// Exercises removal at three levels: moveFile on bare files, the path helpers that name trash
// folders, and the HTTP endpoints that hide, trash and restore items. The direct tests work in a
// temporary folder or on plain path text. The HTTP tests share a fixture that lays out two roots
// and a work folder, registers them, starts an app instance and keeps the first item list. Tests
// look up IDs in that list, post them, and then compare the reply's counts with what is on disk
// and in the freshly fetched list.
TEST(MoveFile, RenamesAndNeverReplaces) {
  testing::TempDir tmp;
  writeAll(tmp.path / "a", "A");
  writeAll(tmp.path / "b", "B");
  // moveFile answers with an error text, so the empty string means success.
  EXPECT_EQ(moveFile(pathText(tmp.path / "a"), pathText(tmp.path / "c")), "");
  EXPECT_FALSE(fs::exists(tmp.path / "a"));
  EXPECT_EQ(readAll(tmp.path / "c"), "A");
  // An existing target is an error; both files stay as they were.
  EXPECT_NE(moveFile(pathText(tmp.path / "c"), pathText(tmp.path / "b")), "");
  EXPECT_EQ(readAll(tmp.path / "b"), "B");
  EXPECT_EQ(readAll(tmp.path / "c"), "A");
  // A missing source is an error too.
  EXPECT_NE(moveFile(pathText(tmp.path / "fehlt"), pathText(tmp.path / "d")), "");
  EXPECT_FALSE(fs::exists(tmp.path / "d"));
}

TEST(MoveFile, CopiesAcrossDevices) {
#ifdef _WIN32
  GTEST_SKIP() << "no second volume at hand on Windows (/dev/shm is a Linux memory file system)";
#else
  testing::TempDir tmp;
  const fs::path other = "/dev/shm";
  struct stat a{}, b{};
  // On one device a plain rename would succeed and the copying would go untested, so equal st_dev
  // values skip the test, as does a path that stat cannot read.
  if (::stat(pathText(other).c_str(), &a) != 0 || ::stat(pathText(tmp.path).c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  // The source lies in a shared folder outside tmp. Taking the temporary folder's name into the
  // file name keeps runs with different temporary folders apart.
  const fs::path src = other / ("vesk-move-" + pathText(tmp.path.filename()));
  writeAll(src, "quer");
  EXPECT_EQ(moveFile(pathText(src), pathText(tmp.path / "ziel")), "");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(readAll(tmp.path / "ziel"), "quer");
  // Across devices an existing target is refused as well, and the source stays.
  writeAll(src, "noch einmal");
  EXPECT_NE(moveFile(pathText(src), pathText(tmp.path / "ziel")), "");
  EXPECT_EQ(readAll(tmp.path / "ziel"), "quer");
  EXPECT_TRUE(fs::exists(src));
  // The refused move left the source behind, and the temporary folder's cleanup does not reach
  // /dev/shm. The checks above are EXPECT, so a failed one still lets this line run.
  fs::remove(src);
#endif
}

TEST(RemovePaths, RelativeInsideAndBatchName) {
  // Columns: root, file, relative path ("" = not inside).
  const std::array<std::array<const char*, 3>, 8> cases = {{
      {"/lib", "/lib/a/b.ydd", "a/b.ydd"},
      {"/lib/", "/lib/b.ydd", "b.ydd"},
      {"/lib", "/lib/./x/../b.ydd", "b.ydd"},
      {"/lib", "/lib", ""},
      {"/lib", "/libx/b.ydd", ""},
      {"/lib", "/other/b.ydd", ""},
      {"/lib/sub", "/lib/b.ydd", ""},
      {"/lib", "relative/b.ydd", ""},
  }};
  for (const auto& [root, file, want] : cases) {
    SCOPED_TRACE(std::string(root) + " " + file);
    // A common text prefix is not enough: "/libx/b.ydd" starts with "/lib" but gives "". Dot parts
    // are resolved first, so "/lib/./x/../b.ydd" gives "b.ydd", and the root itself counts as not
    // inside.
    EXPECT_EQ(relativeInside(root, file), want);
  }
  // Time 0 falls in 1969 or 1970 depending on the time zone, so the pattern accepts both years. It
  // also takes either path separator.
  const std::string batch = trashBatchDir("/daten", 0);
  EXPECT_TRUE(std::regex_match(batch, std::regex(R"([/\\]daten[/\\]trash[/\\]19(69|70)\d{4}_\d{6})"))) << batch;
  EXPECT_EQ(trashRootFolder("/lib"), shortHash("/lib", 6));
}

class RemoveHttp : public ::testing::Test {
 protected:
  // Everything on disk, including the root list and work.json, is written before the app starts,
  // so that its first scans find it.
  void SetUp() override {
    r1 = app.tmp.path / "Eins";
    r2 = app.tmp.path / "Zwei";
    work = app.tmp.path / "Arbeit";
    const auto ydd = fx::buildYDD(fx::YddSpec{});
    const auto ytd = fx::buildYTD(fx::YtdSpec{});
    putFile(r1 / "m" / "jbib_000_u.ydd", ydd);
    putFile(r1 / "m" / "jbib_000_u_1.ydd", ydd);
    putFile(r1 / "m" / "jbib_diff_000_a_uni.ytd", ytd);
    putFile(r1 / "m" / "jbib_diff_000_b_uni.ytd", ytd);
    putFile(r1 / "lowr_001_u.ydd", ydd);
    putFile(r2 / "m" / "jbib_000_u.ydd", ydd);
    putFile(work / "feet_002_u.ydd", ydd);
    testing::writeRoots(app.data, {pathText(r1), pathText(r2)});
    writeAll(app.data / "work.json", R"({"roots":[)" + testing::jsonQuote(pathText(work)) + R"(],"ovr":{}})");
    app.start();
    // Three items come from six files in the roots: jbib_000_u of r1 with its alternate and two
    // dictionaries, lowr_001_u, and jbib_000_u of r2. The work folder's piece is not in this list.
    items = app.itemsWhen(3);
  }
  // Both roots hold a jbib_000_u, so the name alone would be ambiguous. A miss is recorded as a
  // failure without ending the test, and the caller gets an empty ID.
  std::string idOf(const fs::path& root, const std::string& name) {
    for (const auto& it : items)
      if (it["root"] == pathText(root) && it["name"] == name) return it["id"];
    ADD_FAILURE() << name;
    return "";
  }
  Instance app;
  fs::path r1, r2, work;
  Json items;
};

TEST_F(RemoveHttp, HideAndRestore) {
  const std::string lowr = idOf(r1, "lowr_001_u");
  // One known and one unknown ID: the unknown one is passed over without an error, which is why
  // the reply counts one removed item.
  auto r = app.post("/api/items/remove", Json({{"ids", {lowr, "unbekannt"}}, {"files", false}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, Json({{"ok", true}, {"removed", 1}, {"moved", 0}, {"hidden", 1}}));
  EXPECT_TRUE(fs::exists(r1 / "lowr_001_u.ydd"));
  EXPECT_TRUE(byName(app.get("/api/items").json, "lowr_001_u").is_null());

  // The body is not JSON, yet the request must succeed: restoring takes no arguments and brings
  // back everything hidden.
  r = app.post("/api/items/restore", "egal");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json, Json({{"ok", true}, {"hidden", 0}}));
  EXPECT_FALSE(byName(app.get("/api/items").json, "lowr_001_u").is_null());
  EXPECT_EQ(app.get("/api/state").json["hidden"], 0);
}

// Both roots contain m/jbib_000_u.ydd. Only the folder named after each root's hash keeps the two
// files from meeting in one batch.
TEST_F(RemoveHttp, TrashSeparatesRootsByHash) {
  const std::string a = idOf(r1, "jbib_000_u"), b = idOf(r2, "jbib_000_u");
  auto r = app.post("/api/items/remove", Json({{"ids", {a, b}}, {"files", true}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["removed"], 2);
  EXPECT_EQ(r.json["moved"], 5);  // drawable, alternate and two dictionaries, plus one drawable
  EXPECT_EQ(r.json["hidden"], 0);
  // The member exists only when files were moved; the exact reply comparisons in the other tests
  // show it absent. Reading it as a string needs this check first.
  ASSERT_TRUE(r.json["trash"].is_string());
  const fs::path batch = toPath(r.json["trash"].get<std::string>());
  EXPECT_EQ(batch.parent_path(), app.data / "trash");
  EXPECT_TRUE(std::regex_match(pathText(batch.filename()), std::regex(R"(\d{8}_\d{6})")));
  // Columns: root, file relative to it.
  const std::array<std::pair<fs::path, const char*>, 5> movedFiles = {{
      {r1, "m/jbib_000_u.ydd"},
      {r1, "m/jbib_000_u_1.ydd"},
      {r1, "m/jbib_diff_000_a_uni.ytd"},
      {r1, "m/jbib_diff_000_b_uni.ytd"},
      {r2, "m/jbib_000_u.ydd"},
  }};
  for (const auto& [root, rel] : movedFiles) {
    SCOPED_TRACE(pathText(root) + " " + rel);
    EXPECT_FALSE(fs::exists(root / toPath(rel)));
    EXPECT_TRUE(fs::exists(batch / toPath(shortHash(pathText(root), 6)) / toPath(rel)));
  }
  EXPECT_NE(shortHash(pathText(r1), 6), shortHash(pathText(r2), 6));
  // The reply comes after the rescans: the library no longer lists them.
  Json now = app.get("/api/items").json;
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0]["name"], "lowr_001_u");
  EXPECT_TRUE(fs::exists(r1 / "lowr_001_u.ydd"));
}

TEST_F(RemoveHttp, RepeatedIDsAreHandledOnce) {
  const std::string jbib = idOf(r1, "jbib_000_u"), lowr = idOf(r1, "lowr_001_u");
  // Columns: ids, files, removed, moved, hidden afterwards.
  struct Case {
    std::vector<std::string> ids;
    bool files;
    int removed, moved, hidden;
  };
  // The cases run in order on one instance. The first hides lowr; the second still trashes it by
  // the same ID, and the hidden count stays at 1.
  const Case cases[] = {
      {{lowr, lowr, lowr}, false, 1, 0, 1},
      {{jbib, lowr, jbib}, true, 2, 5, 1},  // four files of jbib, one of lowr
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.ids).dump());
    auto r = app.post("/api/items/remove", Json({{"ids", c.ids}, {"files", c.files}}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["removed"], c.removed);
    EXPECT_EQ(r.json["moved"], c.moved);
    EXPECT_EQ(r.json["hidden"], c.hidden);
  }
  // The trashed items are gone from the list after the reply; only the
  // other root's piece is left.
  Json now = app.get("/api/items").json;
  ASSERT_EQ(now.size(), 1u) << now.dump();
  EXPECT_EQ(now[0]["root"], pathText(r2));
  EXPECT_FALSE(fs::exists(r1 / "m" / "jbib_000_u.ydd"));
  EXPECT_FALSE(fs::exists(r1 / "lowr_001_u.ydd"));
}

TEST_F(RemoveHttp, WorkItemsNothingFoundAndBadRequests) {
  const std::string feet = app.workWhen(1)["items"][0]["id"];
  auto r = app.post("/api/items/remove", Json({{"ids", {feet}}, {"files", true}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["moved"], 1);
  EXPECT_TRUE(fs::exists(toPath(r.json["trash"].get<std::string>()) / toPath(shortHash(pathText(work), 6)) /
                         "feet_002_u.ydd"));
  EXPECT_EQ(app.get("/api/work").json["items"], Json::array());

  // IDs that match nothing are no error: the reply is 200 with zero counts and without a trash
  // member.
  r = app.post("/api/items/remove", Json({{"ids", {"0000", "ffff"}}, {"files", true}}).dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json, Json({{"ok", true}, {"removed", 0}, {"moved", 0}, {"hidden", 0}}));

  // Columns: body; every one is refused with 400 "Ungültige Anfrage".
  const char* bad[] = {"", "kaputt", "{}", R"({"ids":[]})", R"({"ids":"abc"})", R"({"ids":[1]})",
                       R"({"ids":["a"],"files":"ja"})"};
  // The bodies cover no text, broken JSON, a missing, empty or wrongly typed ID list, a number as
  // ID, and a files value that is not a boolean.
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    auto e = app.post("/api/items/remove", body);
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.json["error"], "Ungültige Anfrage");
  }
}

}  // namespace
}  // namespace vesk
