// State under load and hostile input, against the real program: metadata
// written while scans publish and by many writers at once must end up the
// same in memory and in library.json; folder names that are not UTF-8 must
// keep their tags, hiding and overrides across a restart; a full disk must be
// answered as a failure and leave nothing half written; a rescan must not
// follow a linked folder out of its root.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "libtest.h"
#include "library/library.h"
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

// The meta entry of key in library.json, as the list shows it (all-empty
// when the file has none).
Json fileMeta(const fs::path& data, const std::string& key) {
  Json file = Json::parse(readAll(data / "library.json"));
  auto it = file["meta"].find(key);
  if (it != file["meta"].end()) return *it;
  return Json({{"fav", false}, {"tags", Json::array()}, {"note", ""}, {"title", ""}});
}

// Every listed item's meta against library.json; returns the number that differ.
int divergent(Instance& app, const Json& items) {
  Json file = Json::parse(readAll(app.data / "library.json"));
  int bad = 0;
  for (const auto& it : items) {
    const std::string key = it["key"];
    Json want = file["meta"].contains(key)
                    ? file["meta"][key]
                    : Json({{"fav", false}, {"tags", Json::array()}, {"note", ""}, {"title", ""}});
    if (Json::parse(it["meta"].dump()) != want) {
      ADD_FAILURE() << key << ": list " << it["meta"].dump() << ", file " << want.dump();
      ++bad;
    }
  }
  return bad;
}

Json note(const std::string& text) { return Json({{"note", text}}); }

class StateHttp : public ::testing::Test {
 protected:
  // n drawables jbib_000 ... in one folder of a root.
  void makeRoot(int n) {
    root = app.tmp.path / "Kleidung";
    const auto ydd = fx::buildYDD(fx::YddSpec{});
    const auto ytd = fx::buildYTD(fx::YtdSpec{});
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "jbib_%03d_u.ydd", i);
      putFile(root / "mp_m_pack" / name, ydd);
      std::snprintf(name, sizeof name, "jbib_diff_%03d_a_uni.ytd", i);
      putFile(root / "mp_m_pack" / name, ytd);
    }
    testing::writeRoots(app.data, {pathText(root)});
  }
  Instance app;
  fs::path root;
};

TEST_F(StateHttp, MetadataWrittenDuringScansIsKeptByThePublishedItems) {
  constexpr int kItems = 200, kRounds = 25, kWritesPerRound = 8;
  makeRoot(kItems);
  app.start();
  Json items = app.itemsWhen(kItems);
  ASSERT_EQ(items.size(), size_t(kItems));
  std::vector<std::string> ids;
  for (const auto& it : items) ids.push_back(it["id"]);
  const std::string rescan = Json({{"rescan", pathText(root)}}).dump();
  std::map<std::string, std::string> last;  // key -> last note written
  for (int round = 0; round < kRounds; ++round) {
    // The rescan runs in the background while the writes go in.
    ASSERT_EQ(app.post("/api/roots", rescan).status, 200);
    for (int w = 0; w < kWritesPerRound; ++w) {
      const std::string& id = ids[size_t((round * kWritesPerRound + w) % kItems)];
      const std::string text = "Runde " + std::to_string(round) + "/" + std::to_string(w);
      auto r = app.post("/api/meta/" + id, note(text).dump());
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.json["note"], text);
    }
    for (int w = 0; w < kWritesPerRound; ++w) {
      const size_t i = size_t((round * kWritesPerRound + w) % kItems);
      last[items[i]["key"]] = "Runde " + std::to_string(round) + "/" + std::to_string(w);
    }
  }
  Json now = app.itemsWhen(kItems);
  ASSERT_EQ(now.size(), size_t(kItems));
  EXPECT_EQ(divergent(app, now), 0);
  int stale = 0;
  for (const auto& it : now)
    if (auto l = last.find(it["key"]); l != last.end() && it["meta"]["note"] != l->second) ++stale;
  EXPECT_EQ(stale, 0) << "of " << kRounds * kWritesPerRound << " writes";
}

TEST_F(StateHttp, ConcurrentWritersOfOneItemLeaveListAndFileEqual) {
  constexpr int kRounds = 20, kWriters = 40;
  makeRoot(1);
  app.start();
  Json items = app.itemsWhen(1);
  ASSERT_EQ(items.size(), 1u);
  const std::string id = items[0]["id"], key = items[0]["key"];
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        // Half set a value, half clear it: the entry comes and goes in the file.
        Json body = w % 2 ? note("Schreiber " + std::to_string(w)) : Json::object();
        // A connection the loaded listener dropped (status 0) is sent again;
        // any answer other than 200 is a failure.
        int status = 0;
        for (int attempt = 0; attempt < 5 && status == 0; ++attempt)
          status = app.post("/api/meta/" + id, body.dump()).status;
        if (status != 200) ++failed;
      });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failed, 0);
    Json listed = byName(app.get("/api/items").json, items[0]["name"]);
    ASSERT_FALSE(listed.is_null());
    EXPECT_EQ(Json::parse(listed["meta"].dump()), fileMeta(app.data, key));
  }
}

TEST_F(StateHttp, FolderNamesThatAreNotUTF8SurviveARestart) {
  // A Latin-1 folder name as an old archive leaves it: not UTF-8.
  root = app.tmp.path / "Kleidung";
  const fs::path pack = root / "Pack\xE9";
  const auto ydd = fx::buildYDD(fx::YddSpec{});
  for (const char* name : {"jbib_000_u.ydd", "lowr_000_u.ydd", "feet_000_u.ydd"}) putFile(pack / toPath(name), ydd);
  testing::writeRoots(app.data, {pathText(root)});
  // An old file whose key was written with U+FFFD still loads with the rest.
  Json old = Json::parse(readAll(app.data / "library.json"));
  old["meta"]["abcdef:pack\xEF\xBF\xBD/x.ydd"] = Json({{"fav", true}, {"tags", {"alt"}}, {"note", ""}, {"title", ""}});
  writeAll(app.data / "library.json", old.dump());

  app.start();
  Json items = app.itemsWhen(3);
  ASSERT_EQ(items.size(), 3u);
  auto idOf = [&](const std::string& name) { return byName(items, name)["id"].get<std::string>(); };
  auto r = app.post("/api/meta/" + idOf("jbib_000_u"), Json({{"tags", {"rot"}}, {"fav", true}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  r = app.post("/api/items/remove", Json({{"ids", {idOf("lowr_000_u")}}, {"files", false}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  r = app.post("/api/override", Json({{"id", idOf("feet_000_u")}, {"gender", "f"}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // Both files stay valid UTF-8 JSON (the parser refuses anything else).
  for (const char* file : {"library.json", "work.json"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(Json::accept(readAll(app.data / toPath(file))));
  }
  EXPECT_EQ(Json::parse(readAll(app.data / "library.json"))["meta"].size(), 2u);

  app.stop();
  app.start();
  Json again = app.itemsWhen(2);
  ASSERT_EQ(again.size(), 2u) << again.dump();
  EXPECT_TRUE(byName(again, "lowr_000_u").is_null());  // still hidden
  Json jbib = byName(again, "jbib_000_u");
  ASSERT_FALSE(jbib.is_null());
  EXPECT_EQ(jbib["meta"]["tags"], Json({"rot"}));
  EXPECT_TRUE(jbib["meta"]["fav"].get<bool>());
  EXPECT_EQ(byName(again, "feet_000_u")["gender"], "f");
  EXPECT_EQ(app.get("/api/state").json["hidden"], 1);
  // The untouched old entry is still there, as it was.
  EXPECT_TRUE(Json::parse(readAll(app.data / "library.json"))["meta"].contains("abcdef:pack\xEF\xBF\xBD/x.ydd"));
}

TEST_F(StateHttp, RescanDoesNotFollowALinkOutOfTheRoot) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  makeRoot(1);
  const fs::path outside = app.tmp.path / "Draussen";
  putFile(outside / "lowr_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
  fs::create_directory_symlink(outside, root / "raus");
  fs::create_directories(root / "drin");
  fs::create_directory_symlink(root / "drin", root / "verweis");

  auto store = Store::open(pathText(app.tmp.path / "d"));
  ASSERT_EQ(store->AddRoot(pathText(root)), "");
  Library lib(store);
  // Columns: path, inside by real path.
  const std::pair<fs::path, bool> cases[] = {
      {root, true},
      {root / "mp_m_pack", true},
      {root / "drin", true},
      {root / "verweis", true},                  // a link that stays inside
      {root / "raus", false},                    // a link out of the root
      {root / "raus" / "..", false},             // resolved through the link first
      {root / "mp_m_pack" / ".." / "raus", false},
      {root / "fehlt", false},
      {outside, false},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(pathText(path));
    EXPECT_EQ(lib.InsideRoot(pathText(path)) && lib.RealInsideRoot(pathText(path)), want);
  }

  // Over HTTP the refused rescan changes nothing; the scan that follows is
  // the root's own.
  app.start();
  ASSERT_EQ(app.itemsWhen(1).size(), 1u);
  auto r = app.post("/api/roots", Json({{"rescan", pathText(root / "raus")}}).dump());
  ASSERT_EQ(r.status, 200);
  r = app.post("/api/roots", Json({{"rescan", pathText(root)}}).dump());
  ASSERT_EQ(r.status, 200);
  Json state;
  ASSERT_TRUE(Instance::waitFor([&] {
    state = app.get("/api/state").json;
    return !state["scan"]["running"].get<bool>() && state["scan"]["root"] == pathText(root);
  }));
  EXPECT_EQ(state["scan"]["found"], 1);
}

// A data folder on a small file system of its own that can be filled.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "a small file system of its own needs a tmpfs mount, which Windows has not";
#else
    fs::create_directories(app.data);
    if (::mount("tmpfs", pathText(app.data).c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << "), full-disk case skipped";
    mounted = true;
#endif
  }
  void TearDown() override {
    app.stop();
#ifndef _WIN32
    if (mounted) ::umount2(pathText(app.data).c_str(), MNT_DETACH);
#endif
  }
  // Fills the file system up to the last byte.
  void fill() {
#ifndef _WIN32
    int fd = ::open(pathText(app.data / "fueller").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
#endif
  }
  Instance app;
  bool mounted = false;
};

TEST_F(FullDisk, FailuresAreAnsweredAndNothingIsLeftHalfWritten) {
  const fs::path root = app.tmp.path / "Kleidung";
  putFile(root / "jbib_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
  putFile(root / "lowr_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
  testing::writeRoots(app.data, {pathText(root)});
  app.start();
  Json items = app.itemsWhen(2);
  ASSERT_EQ(items.size(), 2u);
  const std::string jbib = byName(items, "jbib_000_u")["id"], lowr = byName(items, "lowr_000_u")["id"];
  const std::string full = std::strerror(ENOSPC);

  // An upload larger than the disk: refused, and no truncated file stays.
  auto r = app.post("/api/work/upload?name=jbib_001_u.ydd&batch=voll", std::string(2 << 20, 'y'),
                    "application/octet-stream");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json["error"], full);
  EXPECT_FALSE(fs::exists(app.data / "work" / "uploads" / "voll" / "jbib_001_u.ydd"));

  fill();
  const std::string libraryBefore = readAll(app.data / "library.json");
  // Columns: route, body. Each change needs a save that cannot happen.
  const std::pair<std::string, Json> cases[] = {
      {"/api/meta/" + jbib, Json({{"tags", {"voll"}}})},
      {"/api/override", Json({{"id", jbib}, {"gender", "f"}})},
      {"/api/override/bulk", Json({{"ids", {jbib, lowr}}, {"gender", "f"}})},
      {"/api/items/remove", Json({{"ids", {lowr}}, {"files", false}})},
      {"/api/roots", Json({{"add", pathText(app.tmp.path)}})},
  };
  for (const auto& [route, body] : cases) {
    SCOPED_TRACE(route);
    r = app.post(route, body.dump());
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json["error"], full);
  }
  // Nothing of it shows: what the program lists is what a restart reads.
  Json now = app.get("/api/items").json;
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(byName(now, "jbib_000_u")["meta"]["tags"], Json::array());
  EXPECT_EQ(byName(now, "jbib_000_u")["gender"], "u");
  EXPECT_EQ(app.get("/api/state").json["hidden"], 0);
  EXPECT_EQ(readAll(app.data / "library.json"), libraryBefore);

  // With room again the same change is saved and survives a restart.
  fs::remove(app.data / "fueller");
  r = app.post("/api/meta/" + jbib, Json({{"tags", {"wieder"}}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  app.stop();
  app.start();
  EXPECT_EQ(byName(app.itemsWhen(2), "jbib_000_u")["meta"]["tags"], Json({"wieder"}));
}

}  // namespace
}  // namespace vesk
