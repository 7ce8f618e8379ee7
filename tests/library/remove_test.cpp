// Removal: moving files without replacing anything, relative paths inside a
// root, batch names; and over HTTP hiding, restoring and trashing items of
// two roots and a work folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "libtest.h"
#include "library/names.h"
#include "library/remove.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
namespace fx = fixture;
using testing::byName;
using testing::Instance;
using testing::putFile;
using testing::readAll;
using testing::writeAll;

// moveFile reports through its return value: an empty string means the move happened, other text
// is the error. The steps build on each other, since the first move creates c, which then serves
// as the source of the refused move onto b.
TEST(MoveFile, RenamesAndNeverReplaces) {
  testing::TempDir tmp;
  writeAll(tmp.path / "a", "A");
  writeAll(tmp.path / "b", "B");
  EXPECT_EQ(moveFile((tmp.path / "a").string(), (tmp.path / "c").string()), "");
  EXPECT_FALSE(fs::exists(tmp.path / "a"));
  EXPECT_EQ(readAll(tmp.path / "c"), "A");
  // An existing target is an error; both files stay as they were.
  EXPECT_NE(moveFile((tmp.path / "c").string(), (tmp.path / "b").string()), "");
  EXPECT_EQ(readAll(tmp.path / "b"), "B");
  EXPECT_EQ(readAll(tmp.path / "c"), "A");
  // A missing source is an error too.
  EXPECT_NE(moveFile((tmp.path / "fehlt").string(), (tmp.path / "d").string()), "");
  EXPECT_FALSE(fs::exists(tmp.path / "d"));
}

// Needs two file systems, told apart by comparing st_dev of /dev/shm and the temporary folder.
// Where both lie on one device, or /dev/shm is missing, the test skips itself, because a plain
// rename would prove nothing here.
TEST(MoveFile, CopiesAcrossDevices) {
  testing::TempDir tmp;
  const fs::path other = "/dev/shm";
  struct stat a{}, b{};
  if (::stat(other.c_str(), &a) != 0 || ::stat(tmp.path.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  // The source lies outside the temporary folder, so it borrows that folder's name to stay apart
  // from other runs and has to be deleted by hand at the end.
  const fs::path src = other / ("vesk-move-" + tmp.path.filename().string());
  writeAll(src, "quer");
  EXPECT_EQ(moveFile(src.string(), (tmp.path / "ziel").string()), "");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(readAll(tmp.path / "ziel"), "quer");
  // Across devices an existing target is refused as well, and the source stays.
  writeAll(src, "noch einmal");
  EXPECT_NE(moveFile(src.string(), (tmp.path / "ziel").string()), "");
  EXPECT_EQ(readAll(tmp.path / "ziel"), "quer");
  EXPECT_TRUE(fs::exists(src));
  fs::remove(src);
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
    // The row /libx/b.ydd starts with the text "/lib" but is not inside it, so a bare prefix
    // comparison would fail here. Dot segments are resolved first: /lib/./x/../b.ydd becomes
    // /lib/b.ydd and yields b.ydd.
    SCOPED_TRACE(std::string(root) + " " + file);
    EXPECT_EQ(relativeInside(root, file), want);
  }
  // Time 0 is the start of 1970 in UTC, but still the last evening of 1969 in zones west of it, so
  // the pattern accepts both years.
  const std::string batch = trashBatchDir("/daten", 0);
  EXPECT_TRUE(std::regex_match(batch, std::regex(R"(/daten/trash/19(69|70)\d{4}_\d{6})"))) << batch;
  // The folder name depends on the root path alone. The HTTP tests below compute the same
  // six-character hash to find trashed files.
  EXPECT_EQ(trashRootFolder("/lib"), shortHash("/lib", 6));
}

class RemoveHttp : public ::testing::Test {
 protected:
  // Files, stored roots and work.json must be in place before app.start(). The two roots give
  // three items: jbib_000_u with its alternate and two dictionaries, lowr_001_u, and the second
  // root's jbib_000_u. The piece in the work folder is not counted among them.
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
    testing::writeRoots(app.data, {r1.string(), r2.string()});
    writeAll(app.data / "work.json", R"({"roots":[")" + work.string() + R"("],"ovr":{}})");
    app.start();
    items = app.itemsWhen(3);
  }
  // Root and name are both compared, because jbib_000_u exists in both roots. A miss is recorded
  // as a failure but does not stop the test, which goes on with an empty ID.
  std::string idOf(const fs::path& root, const std::string& name) {
    for (const auto& it : items)
      if (it["root"] == root.string() && it["name"] == name) return it["id"];
    ADD_FAILURE() << name;
    return "";
  }
  Instance app;
  fs::path r1, r2, work;
  // Snapshot taken in SetUp. It is not refreshed after a removal, so tests that check the result
  // ask /api/items again.
  Json items;
};

TEST_F(RemoveHttp, HideAndRestore) {
  const std::string lowr = idOf(r1, "lowr_001_u");
  auto r = app.post("/api/items/remove", Json({{"ids", {lowr, "unbekannt"}}, {"files", false}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // The whole reply is compared, which also proves that the unknown ID is skipped without an error
  // and that no "trash" member appears when files stay in place.
  EXPECT_EQ(r.json, Json({{"ok", true}, {"removed", 1}, {"moved", 0}, {"hidden", 1}}));
  EXPECT_TRUE(fs::exists(r1 / "lowr_001_u.ydd"));
  EXPECT_TRUE(byName(app.get("/api/items").json, "lowr_001_u").is_null());

  // The body is not JSON on purpose: restoring brings back what is hidden without needing valid
  // input.
  r = app.post("/api/items/restore", "egal");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json, Json({{"ok", true}, {"hidden", 0}}));
  EXPECT_FALSE(byName(app.get("/api/items").json, "lowr_001_u").is_null());
  EXPECT_EQ(app.get("/api/state").json["hidden"], 0);
}

// Both roots hold m/jbib_000_u.ydd, so one batch folder without a level per root would make the
// two files collide.
TEST_F(RemoveHttp, TrashSeparatesRootsByHash) {
  const std::string a = idOf(r1, "jbib_000_u"), b = idOf(r2, "jbib_000_u");
  auto r = app.post("/api/items/remove", Json({{"ids", {a, b}}, {"files", true}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["removed"], 2);
  EXPECT_EQ(r.json["moved"], 5);  // drawable, alternate and two dictionaries, plus one drawable
  EXPECT_EQ(r.json["hidden"], 0);
  ASSERT_TRUE(r.json["trash"].is_string());
  const fs::path batch = r.json["trash"].get<std::string>();
  EXPECT_EQ(batch.parent_path(), app.data / "trash");
  EXPECT_TRUE(std::regex_match(batch.filename().string(), std::regex(R"(\d{8}_\d{6})")));
  // Columns: root, file relative to it.
  const std::array<std::pair<fs::path, const char*>, 5> movedFiles = {{
      {r1, "m/jbib_000_u.ydd"},
      {r1, "m/jbib_000_u_1.ydd"},
      {r1, "m/jbib_diff_000_a_uni.ytd"},
      {r1, "m/jbib_diff_000_b_uni.ytd"},
      {r2, "m/jbib_000_u.ydd"},
  }};
  for (const auto& [root, rel] : movedFiles) {
    SCOPED_TRACE(root.string() + " " + rel);
    EXPECT_FALSE(fs::exists(root / rel));
    EXPECT_TRUE(fs::exists(batch / shortHash(root.string(), 6) / rel));
  }
  // Guards the loop above: with equal hashes, both m/jbib_000_u.ydd rows would look at the same
  // trashed file and one loss would go unnoticed.
  EXPECT_NE(shortHash(r1.string(), 6), shortHash(r2.string(), 6));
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
  const Case cases[] = {
      {{lowr, lowr, lowr}, false, 1, 0, 1},
      {{jbib, lowr, jbib}, true, 2, 5, 1},  // four files of jbib, one of lowr
  };
  // The rows share one running app and their order matters. The first only hides lowr; the second
  // then trashes it while it is hidden, and the hidden count stays at 1 instead of growing or
  // dropping.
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
  EXPECT_EQ(now[0]["root"], r2.string());
  EXPECT_FALSE(fs::exists(r1 / "m" / "jbib_000_u.ydd"));
  EXPECT_FALSE(fs::exists(r1 / "lowr_001_u.ydd"));
}

TEST_F(RemoveHttp, WorkItemsNothingFoundAndBadRequests) {
  const std::string feet = app.workWhen(1)["items"][0]["id"];
  auto r = app.post("/api/items/remove", Json({{"ids", {feet}}, {"files", true}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["moved"], 1);
  // A work folder gets its own hash folder in the batch just like a root, and the file lies
  // directly below it because it had no subfolder.
  EXPECT_TRUE(fs::exists(fs::path(r.json["trash"].get<std::string>()) / shortHash(work.string(), 6) /
                         "feet_002_u.ydd"));
  EXPECT_EQ(app.get("/api/work").json["items"], Json::array());

  r = app.post("/api/items/remove", Json({{"ids", {"0000", "ffff"}}, {"files", true}}).dump());
  ASSERT_EQ(r.status, 200);
  // Well-formed IDs that match nothing are no error, even with files set to true. The counts are
  // zero and no trash folder is reported.
  EXPECT_EQ(r.json, Json({{"ok", true}, {"removed", 0}, {"moved", 0}, {"hidden", 0}}));

  // Columns: body; every one is refused with 400 "Ungültige Anfrage".
  const char* bad[] = {"", "kaputt", "{}", R"({"ids":[]})", R"({"ids":"abc"})", R"({"ids":[1]})",
                       R"({"ids":["a"],"files":"ja"})"};
  // An empty ID list is refused, unlike a list of unknown IDs above. The last body has a valid
  // list and fails only because files is a string instead of a boolean.
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    auto e = app.post("/api/items/remove", body);
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.json["error"], "Ungültige Anfrage");
  }
}

}  // namespace
}  // namespace vesk
