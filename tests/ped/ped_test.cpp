// The ped folder: which files count as base body parts and of which gender,
// which items are chosen per slot, the bounded search of the computer, the
// user's folders, and the routes over HTTP against the real program.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "fixtures/fixture.h"
#include "ped/ped.h"
#include "platform/userdirs.h"
#include "support/process.h"
#include "support/program.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::Instance;
using testing::TempDir;

// Makes the parent folders first, because an output stream creates the file but no missing folder.
// The single byte is enough where only names and places count.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Sets an environment variable for the scope of one test.
struct EnvScope {
  std::string name, old;
  // The old value is read in the initialiser list, before the body overwrites it, so the
  // destructor can put it back. A program started while the scope lives gets the new value.
  EnvScope(const char* n, const std::string& v) : name(n), old(testing::getEnv(n)) { testing::setEnv(n, v); }
  ~EnvScope() { testing::setEnv(name, old); }
};

// Each refused name differs in one respect from the accepted pattern: jbib is no base slot, 001 is
// not number 000, "rr" and "whit" are too long, and .bak follows the real ending.
TEST(PedNames, BaseFilesAndGenderByFolder) {
  // {lower-cased file name, counts as a base body part}
  const std::pair<const char*, bool> names[] = {
      {"head_000_r.ydd", true},       {"uppr_diff_000_a_whi.ytd", true}, {"teef_000_u.ydd", true},
      {"feet_diff_000_b.ytd", true},  {"jbib_000_u.ydd", false},         {"uppr_001_u.ydd", false},
      {"head_000_r.ydd.bak", false},  {"head_000_rr.ydd", false},        {"hand_000_u_1.ydd", false},
      {"lowr_diff_000_a_whit.ytd", false},
  };
  for (const auto& [name, want] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(isPedBaseFile(name), want);
  }
  // {lower-cased path with "/", gender}
  const std::pair<const char*, const char*> paths[] = {
      {"/x/mp_m_freemode_01/head_000_r.ydd", "m"},
      {"/x/mp_f_freemode_01/sub/head_000_r.ydd", "f"},
      {"/x/mp_m_freemode_01_mp_m_xmas/head_000_r.ydd", ""},
      {"/x/mp_m_freemode_01_mp_m_xmas/mp_m_freemode_01/head_000_r.ydd", "m"},
      {"/x/peds/head_000_r.ydd", ""},
  };
  // The gender comes from a folder whose whole name matches. The xmas folder merely begins with
  // the male name and gives "", but a proper mp_m_freemode_01 below it still gives "m".
  for (const auto& [path, want] : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(pedGenderOfPath(path), want);
  }
}

// Builds an item with just the fields the choice looks at. The tex entries stay default-made since
// their count is what matters: tex 2 gives two blank textures. The name joins slot and number, so
// "head" and 0 give "head_0".
ItemPtr pedItem(const std::string& dir, const std::string& slot, int num, int tex, const std::string& id) {
  auto it = std::make_shared<Item>();
  it->id = id;
  it->dir = dir;
  it->slot = slot;
  it->num = num;
  it->name = slot + "_" + std::to_string(num);
  it->ydd = FileRef{dir + "/" + it->name + ".ydd", it->name + ".ydd", 10, ""};
  it->tex.resize(size_t(tex));
  return it;
}

// The lower number decides first, and the texture count only between equal numbers: u0 without
// textures beats u1 with one, while l0tex with two beats the bare items that share its number 0.
TEST(PedChoice, LowestNumberThenTexturesPerGenderAndSlot) {
  auto prop = pedItem("/p/m", "p_head", 0, 1, "prop");
  // ItemPtr gives read-only access, but pedItem made the object itself non-const, so writing
  // through the cast is allowed.
  auto* mp = const_cast<Item*>(prop.get());
  mp->prop = true;
  auto broken = pedItem("/p/m", "head", 0, 1, "broken");
  const_cast<Item*>(broken.get())->err = "kaputt";
  auto noDrawable = pedItem("/p/f", "feet", 0, 1, "noydd");
  const_cast<Item*>(noDrawable.get())->ydd.reset();
  // l0tex stands between two bare items of the same slot and number, so neither the first nor the
  // last place in the list can explain its win. The item under /p/x belongs to no gender.
  const std::vector<ItemPtr> items = {
      pedItem("/p/m", "uppr", 1, 1, "u1"),     pedItem("/p/m", "uppr", 0, 0, "u0"),
      pedItem("/p/f", "lowr", 0, 0, "l0bare"), pedItem("/p/f", "lowr", 0, 2, "l0tex"),
      pedItem("/p/f", "lowr", 0, 0, "l0late"), pedItem("/p/m", "head", 0, 1, "h0"),
      pedItem("/p/x", "head", 0, 1, "other"),  prop, broken, noDrawable,
  };
  auto got = choosePedParts(items);
  // The sizes also prove the exclusions: the prop would add a third slot for "m", and the item
  // without a drawable would add feet for "f". They are asserted first because the lines below
  // index into the lists.
  ASSERT_EQ(got["m"].size(), 2u);
  EXPECT_EQ(got["m"][0].slot, "head");  // sorted by slot
  EXPECT_EQ(got["m"][0].id, "h0");
  EXPECT_EQ(got["m"][1].id, "u0");
  ASSERT_EQ(got["f"].size(), 1u);
  EXPECT_EQ(got["f"][0].id, "l0tex");
  EXPECT_EQ(got["f"][0].tex, 2);
  EXPECT_TRUE(choosePedParts({})["m"].empty());
}

// Sets a deadline far enough away that a slow machine does not end the walk early. It counts from
// the moment of the call, so each search takes a fresh set of limits.
PedSearchLimits generous() {
  PedSearchLimits l;
  l.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  return l;
}

// The tree pairs each file that should be found with near misses: a wrong slot, a DLC folder,
// skipped and hidden folders, links, and a path one level too deep. The results must hold two
// files for each gender.
TEST(PedSearch, WalksRootsWithinBoundsAndNeverThroughLinks) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  TempDir t;
  const fs::path a = t.path / "a", outside = t.path / "outside";
  touch(a / "export/mp_m_freemode_01/head_000_r.ydd");
  touch(a / "export/mp_m_freemode_01/uppr_diff_000_a_whi.ytd");
  touch(a / "export/mp_m_freemode_01/jbib_000_u.ydd");                   // not a base part
  touch(a / "export/mp_m_freemode_01_mp_m_xmas/lowr_000_r.ydd");         // DLC ped folder
  touch(a / "export/mp_f_freemode_01/HEAD_000_R.YDD");                   // upper case name
  // Same gender and file name as the one under export. The first hit in name order is kept, so the
  // path checked below is the export one.
  touch(a / "z/mp_m_freemode_01/head_000_r.ydd");                        // later in name order
  touch(a / "node_modules/mp_m_freemode_01/feet_000_r.ydd");             // skipped folder
  touch(a / ".cache/mp_m_freemode_01/hand_000_r.ydd");                   // hidden folder
  // With the ped folder counted, this one lies eight levels below the root and is missed, while
  // the next, at seven, is found. Together they pin the depth limit from both sides.
  touch(a / "1/2/3/4/5/6/7/mp_m_freemode_01/teef_000_u.ydd");            // 8 levels deep
  touch(a / "1/2/3/4/5/6/mp_f_freemode_01/teef_000_u.ydd");              // 7 levels deep
  touch(outside / "mp_m_freemode_01/lowr_000_u.ydd");
  fs::create_directory_symlink(outside, a / "link");
  fs::create_symlink(outside / "mp_m_freemode_01/lowr_000_u.ydd", a / "export/mp_m_freemode_01/lowr_000_u.ydd");

  PedSearchProgress prog;
  // An empty root and a missing one are passed over without ending the search. The same folder
  // with a trailing slash must not count its files again, or the found counter would exceed 4.
  auto found = findPedFiles({"", pathText(t.path / "missing"), pathText(a), pathText(a) + "/"}, generous(), prog);
  EXPECT_EQ(found["m"].size(), 2u);
  EXPECT_EQ(found["m"]["head_000_r.ydd"], pathText(a / "export/mp_m_freemode_01/head_000_r.ydd"));
  EXPECT_TRUE(found["m"].count("uppr_diff_000_a_whi.ytd"));
  EXPECT_EQ(found["f"].size(), 2u);
  // The key is lower-cased although the file on disk is named in capitals.
  EXPECT_TRUE(found["f"].count("head_000_r.ydd"));
  EXPECT_TRUE(found["f"].count("teef_000_u.ydd"));
  EXPECT_EQ(prog.found.load(), 4);
  EXPECT_FALSE(prog.stopped.load());

  // A spent budget or a cancel winds the walk down and says so.
  PedSearchProgress small;
  auto lim = generous();
  // Folder a alone holds six entries, so a budget of two is spent before the walk can get down to
  // a base file, which lies at least two folders deeper.
  lim.fileBudget = 2;
  auto few = findPedFiles({pathText(a)}, lim, small);
  EXPECT_TRUE(small.stopped.load());
  EXPECT_LE(small.entries.load(), 2);
  EXPECT_TRUE(few["m"].empty());
  PedSearchProgress cancelled;
  // Set before the search begins, so the result has no gender entry at all, not just empty ones.
  cancelled.cancel = true;
  EXPECT_TRUE(findPedFiles({pathText(a)}, generous(), cancelled).empty());
  EXPECT_TRUE(cancelled.stopped.load());
}

TEST(PedSearch, UnreadableFolderIsPassedOver) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder without rights needs an access list; permission bits do not lock a folder on Windows";
#else
  // Permission bits do not hold root back, so the locked folder would be read and its file found.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
#endif
  TempDir t;
  touch(t.path / "a/locked/mp_m_freemode_01/head_000_r.ydd");
  touch(t.path / "b/mp_m_freemode_01/uppr_000_r.ydd");
  fs::permissions(t.path / "a/locked", fs::perms::none);
  PedSearchProgress prog;
  auto found = findPedFiles({pathText(t.path)}, generous(), prog);
  // The rights come back before the checks, since a folder without them can't be listed and so
  // can't be cleared away with its contents.
  fs::permissions(t.path / "a/locked", fs::perms::owner_all);
  // The file under b shows that the walk went on past the locked folder instead of giving up
  // there.
  EXPECT_EQ(found["m"].size(), 1u);
  EXPECT_TRUE(found["m"].count("uppr_000_r.ydd"));
}

TEST(PedSearch, RootsFollowTheUsersLocalisedFolders) {
#ifdef _WIN32
  // Windows: fixed names below the profile folder, then the tools' export folders.
  TempDir w;
  // The umlaut makes the profile path pass through the UTF-8 conversion in both directions.
  const fs::path profile = w.path / "Jürgen";
  EnvScope up("USERPROFILE", pathText(profile));
  std::vector<std::string> expected = {"/extra"};
  for (const char* name : {"Desktop", "Downloads", "Documents", "Dokumente", "Videos", "Pictures"})
    expected.push_back(pathText(profile / toPath(name)));
  expected.push_back(pathText(profile));
  for (const char* tool : {"C:\\OpenIV", "D:\\OpenIV", "C:\\GTA", "D:\\GTA"}) expected.push_back(tool);
  EXPECT_EQ(pedSearchRoots("/extra"), expected);
  return;
#endif
  TempDir t;
  const fs::path home = t.path / "home";
  fs::create_directories(home / "OneDrive - Firma");
  fs::create_directories(home / "onedrive");
  fs::create_directories(home / ".config");
  // Downloads has no entry here, so the list falls back to the plain name below home. Videos
  // points at home itself and gets no root of its own, and music is no search root. The absolute
  // pictures path is taken as it stands.
  std::ofstream(home / ".config/user-dirs.dirs") << "# generated\n"
                                                   "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                   "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                   "XDG_PICTURES_DIR=\"/daten/Bilder\"\n"
                                                   "XDG_VIDEOS_DIR=\"$HOME/\"\n"
                                                   "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  EnvScope h("HOME", pathText(home));
  // Set explicitly, because a value from the tester's own environment would lead to another
  // user-dirs.dirs.
  EnvScope c("XDG_CONFIG_HOME", pathText(home / ".config"));
  const std::vector<std::string> want = {
      "/extra",
      pathText(home / "Schreibtisch"),
      pathText(home / "Downloads"),
      pathText(home / "Dokumente"),
      "/daten/Bilder",
      pathText(home / "OneDrive - Firma"),
      pathText(home / "onedrive"),
      pathText(home),
  };
  EXPECT_EQ(pedSearchRoots("/extra"), want);
  // An empty extra folder adds no blank first root.
  EXPECT_EQ(pedSearchRoots("").front(), pathText(home / "Schreibtisch"));
}

// The routes against the real program.
class PedRoutes : public ::testing::Test {
 protected:
  // Each test starts it by hand, so that environment variables can be set before the program
  // inherits them.
  Instance prog;
  // Polls until no scan is running and returns the very answer that said so. The is_object test
  // comes first, because indexing any other kind of answer would fail.
  Json pedWhenIdle() {
    Json j;
    Instance::waitFor([&] {
      j = prog.get("/api/ped").json;
      return j.is_object() && !j["scan"]["running"].get<bool>();
    });
    return j;
  }
};

TEST_F(PedRoutes, UploadRefusesBadInputAndStoresByLastNameElement) {
  prog.start();
  // {query, status, error}
  const std::tuple<const char*, int, const char*> bad[] = {
      {"name=head_000_r.ydd", 400, "Geschlecht fehlt"},
      {"g=x&name=head_000_r.ydd", 400, "Geschlecht fehlt"},
      {"g=m&name=notes.txt", 400, "Nur .ydd- und .ytd-Dateien"},
      {"g=m&name=..", 400, "Nur .ydd- und .ytd-Dateien"},
      {"g=m&name=a%2F..", 400, "Nur .ydd- und .ytd-Dateien"},
      {"g=m&name=.ydd", 400, "Nur .ydd- und .ytd-Dateien"},
      {"g=m&name=head_000_r.ydd%00.txt", 400, "Nur .ydd- und .ytd-Dateien"},
  };
  // The encoded names decode before they are judged: "a%2F.." ends in the element "..", and the
  // text after the %00 still counts, so that name ends in .txt.
  for (const auto& [q, status, msg] : bad) {
    SCOPED_TRACE(q);
    auto r = prog.post(std::string("/api/ped/upload?") + q, "bytes", "application/octet-stream");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.json["error"], msg);
  }
  // A refused upload must leave nothing behind, not even the folder.
  EXPECT_FALSE(fs::exists(prog.data / "ped"));

  // %5C is a backslash. It separates elements on every platform here, so only the last one is
  // kept, in lower case.
  auto r = prog.post("/api/ped/upload?g=m&name=..%5C..%5CHEAD_000_R.YDD", "bytes", "application/octet-stream");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(testing::readAll(prog.data / "ped/m/head_000_r.ydd"), "bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(prog.data / "ped"), fs::directory_iterator()), 1);
}

TEST_F(PedRoutes, AutoImportFindsPartsAndClearEmptiesTheLists) {
  TempDir home;  // the program searches this home folder, not the tester's
  // Both variables must be set before prog.start().
  EnvScope h("HOME", home.str());
  EnvScope c("XDG_CONFIG_HOME", pathText(home.path / ".config"));
  ASSERT_EQ(fixture::writePedFolder(pathText(home.path / "Desktop/openiv")), "");
  // Ordinary clothing in another search root, which must not raise the count of 24 below.
  fixture::writeClothingFolder(pathText(home.path / "Documents/kleidung"));
  prog.start();

  auto r = prog.post("/api/ped/auto", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["files"], 24);  // 6 parts with a texture each, both figures
  // The lists are read only after the scan of the imported files has ended.
  Json ped = pedWhenIdle();
  ASSERT_EQ(ped["m"].size(), 6u);
  ASSERT_EQ(ped["f"].size(), 6u);
  EXPECT_EQ(ped["m"][0]["slot"], "feet");
  EXPECT_EQ(ped["m"][0]["tex"], 1);
  EXPECT_FALSE(ped["search"]["running"].get<bool>());
  // The parts are ordinary items: their meshes are served.
  EXPECT_EQ(prog.get("/api/mesh/" + ped["m"][1]["id"].get<std::string>()).status, 200);
  // The ped folder is a work folder that the work listing leaves out.
  EXPECT_NE(testing::readAll(prog.data / "work.json").find("ped"), std::string::npos);
  EXPECT_EQ(prog.get("/api/work").json["items"].size(), 0u);

  // A folder given in the request is searched first; nothing there is fine.
  r = prog.post("/api/ped/auto", R"({"path":"  /nirgendwo  "})");
  EXPECT_EQ(r.status, 200);

  EXPECT_EQ(prog.post("/api/ped/clear", "").status, 200);
  ped = prog.get("/api/ped").json;
  EXPECT_TRUE(ped["m"].empty());
  EXPECT_TRUE(ped["f"].empty());
  EXPECT_FALSE(fs::exists(prog.data / "ped"));

  // Uploads and a rescan bring a figure back.
  const auto dir = home.path / "Desktop/openiv/mp_f_freemode_01";
  // The source files are read again after the clear, which must therefore have removed the
  // program's copies alone.
  for (const char* f : {"uppr_000_r.ydd", "uppr_diff_000_a_whi.ytd"}) {
    ASSERT_EQ(prog.post(std::string("/api/ped/upload?g=f&name=") + f, testing::readAll(dir / toPath(f)),
                        "application/octet-stream").status, 200);
  }
  EXPECT_EQ(prog.post("/api/ped/rescan", "").status, 200);
  // Waits for the result first, then for the scan to end, so that an idle state from before the
  // rescan is not taken for the finished one.
  Instance::waitFor([&] { return prog.get("/api/ped").json["f"].size() == 1; });
  ped = pedWhenIdle();
  // Two uploaded files make one part: the texture joins its drawable.
  ASSERT_EQ(ped["f"].size(), 1u);
  EXPECT_EQ(ped["f"][0]["name"], "uppr_000_r");
  EXPECT_TRUE(ped["m"].empty());
}

}  // namespace
}  // namespace vesk
