// The online database client: remote path checks, the record file, and the
// real program syncing with and uploading to a loopback online database.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <iostream>
#include <tuple>

#include "accounts/online.h"
#include "accounts/online_paths.h"
#include "intake/importer.h"
#include "fixtures/fixture.h"
#include "formats/png.h"
#include "library/library.h"
#include "support/online_server.h"
#include "support/program.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::Fail;
using testing::Instance;
using testing::OnlineEntry;
using testing::OnlineServer;
using testing::readAll;
using testing::writeAll;

// A leading clothing/ is dropped and the rest is joined to the local folder, while a different
// first segment stays: clothing/a/b/c.ytd becomes /d/online/a/b/c.ytd, but other/x.ydd keeps
// other/. Two remote paths can therefore name one local file, which
// OwnDesignsAndAliasedPathsStayUntouched relies on. Dot segments, empty segments, a leading or
// trailing slash, backslashes, a drive letter and control characters refuse the path as a whole;
// nothing is cleaned up and then accepted.
TEST(OnlinePaths, RemotePathsStayInsideTheirFolder) {
  // {remote path, expected local place below "/d/online" or "" when refused}
  const struct {
    const char* remote;
    const char* local;
  } cases[] = {
      {"clothing/pack/jbib_000_u.ydd", "/d/online/pack/jbib_000_u.ydd"},
      {"clothing/a/b/c.ytd", "/d/online/a/b/c.ytd"},
      {"other/x.ydd", "/d/online/other/x.ydd"},
      {"clothing/../../evil.ydd", ""},
      {"clothing/pack/../x.ydd", ""},
      {"clothing/./x.ydd", ""},
      {"clothing//x.ydd", ""},
      {"/etc/passwd", ""},
      {"clothing//etc/passwd", ""},
      {"clothing/pack\\..\\..\\x.ydd", ""},
      {"clothing/C:/x.ydd", ""},
      {"C:\\x.ydd", ""},
      {"clothing/", ""},
      {"", ""},
      {"clothing/pack/x.ydd\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    auto got = onlineClothingPath("/d/online", c.remote);
    // An empty local marks a refusal. In the other branch got has to be asserted, not just
    // expected, because it is dereferenced right after.
    if (*c.local) {
      ASSERT_TRUE(got.has_value());
      std::string local = *got;
      std::replace(local.begin(), local.end(), '\\', '/');  // Windows joins with backslashes
      EXPECT_EQ(local, c.local);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
  // {logo path, id or "" when refused}
  const struct {
    const char* remote;
    const char* id;
  } logos[] = {
      {"logos/0123456789abcd.png", "0123456789abcd"},
      {"logos/abcdef", "abcdef"},
      {"logos/../0123456789abcd.png", ""},
      {"logos/a/0123456789abcd.png", ""},
      {"logos/ABCDEF0123.png", ""},
      {"logos/.png", ""},
      {"logos/..", ""},
  };
  // A logo path is logos/ plus exactly one segment. The extension may be absent, but the part
  // before it must be non-empty and lower-case, so ABCDEF0123.png is refused although its digits
  // are hexadecimal.
  for (const auto& c : logos) {
    SCOPED_TRACE(c.remote);
    auto got = onlineLogoID(c.remote);
    EXPECT_EQ(got.value_or(""), c.id);
  }
  // A checksum is exactly 64 lower-case hex digits. The refusals change one property each: upper
  // case, one digit short, and the right length with a letter past f.
  EXPECT_TRUE(validSHA256(std::string(64, 'a')));
  EXPECT_FALSE(validSHA256(std::string(64, 'A')));
  EXPECT_FALSE(validSHA256(std::string(63, 'a')));
  EXPECT_FALSE(validSHA256(std::string(63, 'a') + "g"));
}

// The cleaned pack name becomes the folder. A bare file name gets a prefix of gender model and
// pack, so pack "sommer" with gender f gives mp_f_freemode_01_sommer^ before the name. A name that
// already has a ^ prefix keeps it, as the fifth row shows. A pack that is empty, or that cleaning
// leaves empty like "--__", falls back to import.
TEST(OnlinePaths, ClothingNamesFollowThePackAndGender) {
  // {pack, gender, file name, remote path or "" when not a clothing name}
  const struct {
    const char* pack;
    const char* gender;
    const char* file;
    const char* remote;
  } cases[] = {
      {"Sommer Pack", "m", "JBIB_000_U.ydd", "clothing/sommer_pack/mp_m_freemode_01_sommer_pack^jbib_000_u.ydd"},
      {"sommer", "f", "jbib_diff_000_a_uni.ytd", "clothing/sommer/mp_f_freemode_01_sommer^jbib_diff_000_a_uni.ytd"},
      {"", "u", "lowr_001_r.ydd", "clothing/import/import^lowr_001_r.ydd"},
      {"--__", "b", "feet_002_u.ydd", "clothing/import/import^feet_002_u.ydd"},
      {"x", "f", "mp_f_freemode_01_mp_f_x^jbib_000_u.ydd", "clothing/x/mp_f_freemode_01_mp_f_x^jbib_000_u.ydd"},
      {"x", "m", "readme.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Item it;
    it.pack = c.pack;
    it.gender = c.gender;
    // value_or turns a refused name into the empty string the table uses for it, as with
    // readme.txt.
    EXPECT_EQ(onlinePath(it, c.file).value_or(""), c.remote);
  }
  // Names are cut at 40 characters. In the second check the letters become lower-case, the two
  // blanks shrink to one underscore, and the "!" and the outer hyphens disappear.
  EXPECT_EQ(sanitizeDlc(std::string(60, 'a')).size(), 40u);
  EXPECT_EQ(sanitizeDlc("-Ab  Cd!-"), "ab_cd");
}

TEST(OnlineFile, RoundTripAndDamagedText) {
  // Each record entry pairs the checksum of a file with the own flag, which tells published files
  // of the user from downloaded ones. A sync later uses that difference to decide whether a
  // vanished file is deleted locally.
  OnlineFile f;
  f.last = 1765800000;
  f.files["clothing/p/a.ydd"] = {std::string(64, 'a'), false};
  f.files["logos/abcdef.png"] = {std::string(64, 'b'), true};
  std::string text = encodeOnlineFile(f);
  EXPECT_EQ(text.find("\"own\":false"), std::string::npos);  // false is left out
  OnlineFile back = decodeOnlineFile(text);
  EXPECT_EQ(back.last, f.last);
  // The size is asserted before the lookups below because operator[] would add a missing key with
  // default values instead of failing.
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_TRUE(back.files["logos/abcdef.png"].own);
  EXPECT_FALSE(back.files["clothing/p/a.ydd"].own);
  // Damaged text decodes to an empty record with last 0 and raises no error. That covers text that
  // does not parse as well as valid JSON of the wrong shape, such as a number for files.
  for (const char* bad : {"", "{", "[]", "{\"files\": 3}"}) {
    SCOPED_TRACE(bad);
    OnlineFile d = decodeOnlineFile(bad);
    EXPECT_TRUE(d.files.empty());
    EXPECT_EQ(d.last, 0);
  }
}

// A manifest decodes only when its top level is an object whose files member is an array of
// objects, with nothing after the closing brace. Unknown members are skipped with everything
// inside them, so a path nested in "more" or "x" must not show up as an entry.
TEST(OnlineManifest, EntriesAndRefusals) {
  const std::string sha(64, 'a');
  // columns: manifest text, whether it decodes, the paths it lists
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> paths;
  } cases[] = {
      {R"({"role":"viewer","files":[{"path":"clothing/p/a.ydd","kind":"clothing","sha":")" + sha +
           R"(","size":7},{"path":"logos/abcdef.png","kind":"logo","name":"L","cat":"Team"}]})",
       true, {"clothing/p/a.ydd", "logos/abcdef.png"}},
      {R"({"files":[]})", true, {}},
      // Other members and values nested inside an entry are passed over.
      {R"({"x":[[1,{"files":[{"path":"falsch"}]}]],"files":[{"more":{"path":"innen"},"path":"a.ydd","t":[{}]}]})",
       true, {"a.ydd"}},
      // A repeated member counts once, the last one.
      {R"({"files":[{"path":"alt"}],"files":[{"path":"neu"}]})", true, {"neu"}},
      {R"({"files":[{"path":"alt"}],"files":7})", false, {}},
      {R"({"role":"owner"})", false, {}},
      {R"({"files":{"path":"a"}})", false, {}},
      {R"({"files":[{"path":"a"},3]})", false, {}},
      {R"({"files":[[]]})", false, {}},
      {R"([{"files":[]}])", false, {}},
      {R"({"files":[{"path":"a"}]} x)", false, {}},
      {R"({"files":[{"path":"a"})", false, {}},
      // Nesting and entries beyond the bounds, each far smaller than the
      // 64 MiB a reply may have.
      {R"({"files":[{"path":"a","x":)" + std::string(40, '[') + std::string(40, ']') + "}]}", false, {}},
      {R"({"files":[{"path":"a","x":)" + std::string(29, '[') + std::string(29, ']') + "}]}", true, {"a"}},
      {R"({"files":[{"path":")" + std::string(64 << 10, 'p') + R"("}]})", true, {std::string(64 << 10, 'p')}},
      {R"({"files":[{"path":")" + std::string((64 << 10) + 1, 'p') + R"("}]})", false, {}},
      {R"({"files":[{"path":"a","data":")" + std::string(1 << 20, 'd') + R"("}]})", true, {"a"}},
      {[] {
         // The loop runs to i <= kMaxManifestEntries and so writes one entry more than the limit.
         // Empty objects keep the text small, which makes the entry count the reason for the
         // refusal and not the length.
         std::string t = R"({"files":[)";
         for (size_t i = 0; i <= kMaxManifestEntries; ++i) t += i ? ",{}" : "{}";
         return t + "]}";
       }(),
       false, {}},
  };
  // The bracket rows add to three levels already open (object, files array, entry): 29 more make
  // 32 and pass, 40 more make 43 and are refused. A path may have 64 KiB and not one byte more,
  // while an unused member such as data may be far longer.
  for (const auto& c : cases) {
    // Some of the texts are very long, so the trace shows just their first 120 characters.
    SCOPED_TRACE(c.text.substr(0, 120));
    std::vector<RemoteFile> files;
    ASSERT_EQ(decodeManifest(c.text, files), c.ok);
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    // Refused cases expect an empty list, so a failed decode must hand out no partial result. In
    // [{"path":"a"},3] the first entry is fine by itself, yet it must not remain in files once the
    // 3 is met.
    EXPECT_EQ(paths, c.paths);
  }
  std::vector<RemoteFile> files;
  ASSERT_TRUE(decodeManifest(cases[0].text, files));
  EXPECT_EQ(files[0].sha, sha);
  EXPECT_EQ(files[0].size, 7);
  EXPECT_EQ(files[0].kind, "clothing");
  EXPECT_EQ(files[1].name, "L");
  EXPECT_EQ(files[1].cat, "Team");
}

// Each byte of the picture gets the same shade, so calls with another size or shade give other
// file contents, and tests can tell by the bytes which picture they have. The result is a string
// because that is how the server entries hold their bytes.
std::string smallPNG(int w, int h, uint8_t shade) {
  Image img(w, h);
  for (auto& b : img.pix) b = shade;
  std::vector<uint8_t> out;
  encodePNG(img, true, out);
  return std::string(out.begin(), out.end());
}

// A data folder signed in as a Discord user with a credential for srv.
void prepareSignedIn(const fs::path& data, const OnlineServer& srv, const std::string& role) {
  // Both sign-in files have to be in place before the program starts, since the sync it runs by
  // itself already needs them.
  writeAll(data / "auth.json", R"({"user": {"id": "42", "name": "Nelly"}})");
  writeAll(data / "account.json", Json{{"base", srv.base()}, {"credential", "cred-1"}, {"role", role},
                                       {"issuer", srv.base()}}
                                      .dump());
  // Only the owner may read or write this file, because it holds the credential.
  fs::permissions(data / "account.json", fs::perms(0600));
}

// The program against the loopback database, once the periodic sync that
// starts 8 s after start-up has run, so that no run of its own interferes.
class OnlineSync : public ::testing::Test {
 protected:
  Json online() { return inst.get("/api/online").json; }
  // The mode is empty until a first run has begun, so right after start-up this waits for the
  // periodic sync instead of returning at once. Later the mode keeps the value of the last run,
  // and running alone decides.
  Json waitIdle() {
    Json st;
    Instance::waitFor([&] {
      st = online()["status"];
      return !st["mode"].get<std::string>().empty() && !st["running"].get<bool>();
    });
    return st;
  }
  // A reply with "already" would mean that another run was active. The status returned here would
  // then belong to that run, and the counts a test checks would be wrong.
  Json syncNow() {
    auto r = inst.post("/api/online/sync", "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json.contains("already")) << r.body;
    return waitIdle();
  }
  // Takes the path as it is after clothing/ has been dropped, such as "team/jbib_000_u.ydd".
  fs::path local(const std::string& rest) { return inst.data / "library" / "online" / toPath(rest); }

  // Members are destroyed in reverse order, so the program instance goes before the server it
  // talks to.
  OnlineServer srv;
  Instance inst;
  testing::TempDir own;
};

TEST_F(OnlineSync, MirrorsChangesKeepsOwnFilesAndNeverWritesOutside) {
  srv.setFile("clothing/team/jbib_000_u.ydd", {"ydd-one"});
  srv.setFile("clothing/team/jbib_diff_000_a_uni.ytd", {"ytd-one"});
  srv.setFile("clothing/team/sub/lowr_000_u.ydd", {"lowr-one"});
  OnlineEntry logo{smallPNG(8, 4, 200), "logo", "Wappen", "Team"};
  srv.setFile("logos/00112233445566.png", logo);
  fixture::FolderOptions fo;
  fo.itemsPerGender = 1;
  fo.texturesPerItem = 1;
  // The fixture writer returns an error text, and an empty one means success.
  ASSERT_EQ(fixture::writeClothingFolder(own.str(), fo), "");
  prepareSignedIn(inst.data, srv, "owner");
  inst.start({"--root", own.str()});
  // One item for each of two genders gives the two pieces that the upload block later counts on.
  inst.itemsWhen(2);

  {
    SCOPED_TRACE("first sync (the periodic one) downloads everything");
    Json st = waitIdle();
    // Three clothing files and one logo, all missing locally.
    EXPECT_EQ(st["added"], 4);
    EXPECT_EQ(st["failed"], 0);
    EXPECT_EQ(readAll(local("team/jbib_000_u.ydd")), "ydd-one");
    EXPECT_EQ(readAll(local("team/sub/lowr_000_u.ydd")), "lowr-one");
    Json assets = inst.get("/api/assets").json;
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]["id"], "00112233445566");
    EXPECT_EQ(assets[0]["name"], "Wappen");
    EXPECT_EQ(assets[0]["online"], true);
    EXPECT_FILE_MODE(inst.data / "online.json", 0600);
    EXPECT_EQ(decodeOnlineFile(readAll(inst.data / "online.json")).files.size(), 4u);
    Json o = online();
    EXPECT_EQ(o["clothing"], 3);
    EXPECT_EQ(o["logos"], 1);
    EXPECT_EQ(o["canUpload"], true);
    EXPECT_NE(o["status"]["last"], 0);
  }
  {
    SCOPED_TRACE("second sync downloads nothing");
    // Drops the requests counted so far, so that the count below covers this sync alone.
    srv.forget();
    Json st = syncNow();
    EXPECT_EQ(st["added"], 0);
    EXPECT_EQ(st["unchanged"], 4);
    EXPECT_EQ(srv.count("GET", "/api/v1/content/file"), 0u);
  }
  {
    SCOPED_TRACE("a changed file is fetched again");
    // The new contents are as long as the old ones, seven bytes, so the size cannot give the
    // change away; the checksum has to.
    srv.setFile("clothing/team/jbib_000_u.ydd", {"ydd-two"});
    srv.forget();
    Json st = syncNow();
    EXPECT_EQ(st["added"], 1);
    EXPECT_EQ(st["unchanged"], 3);
    EXPECT_EQ(srv.count("GET", "/api/v1/content/file"), 1u);
    EXPECT_EQ(readAll(local("team/jbib_000_u.ydd")), "ydd-two");
  }
  // {fail mode, error in the note}: each leaves the old file, no .tmp and the old record.
  const struct {
    Fail fail;
    const char* note;
  } failures[] = {
      {Fail::WrongSha, "Prüfsumme stimmt nicht"},
      {Fail::Cut, "Server nicht erreichbar"},
      {Fail::Status500, "Server antwortet mit Internal Server Error"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.note);
    // Taken from the record on disk, not from memory, because the run must leave that file's entry
    // as it was.
    const std::string before = decodeOnlineFile(readAll(inst.data / "online.json")).files["clothing/team/jbib_000_u.ydd"].sha;
    // Other contents give the manifest a checksum that differs from the record, which makes the
    // sync try a download. The next failure mode works with the same contents only because a
    // failed run does not record the new checksum; otherwise the file would count as unchanged.
    srv.setFile("clothing/team/jbib_000_u.ydd", {std::string(200000, 'x')});
    // The false checksum is 64 times "e", which is well-formed. It passes the check of its form,
    // and the mismatch appears only once the downloaded bytes are hashed.
    srv.setFail("clothing/team/jbib_000_u.ydd", f.fail, f.fail == Fail::WrongSha ? std::string(64, 'e') : "");
    Json st = syncNow();
    EXPECT_EQ(st["failed"], 1);
    EXPECT_EQ(st["added"], 0);
    ASSERT_TRUE(st.contains("notes"));
    EXPECT_EQ(st["notes"][0], std::string("jbib_000_u.ydd: ") + f.note);
    EXPECT_EQ(readAll(local("team/jbib_000_u.ydd")), "ydd-two");
    for (const auto& e : fs::directory_iterator(local("team")))
      EXPECT_NE(e.path().extension(), ".tmp") << pathText(e.path());
    EXPECT_EQ(decodeOnlineFile(readAll(inst.data / "online.json")).files["clothing/team/jbib_000_u.ydd"].sha, before);
  }
  // The server again offers what the record and the disk still hold, so this file causes no
  // download in the next block, which expects no GET at all.
  srv.setFile("clothing/team/jbib_000_u.ydd", {"ydd-two"});
  {
    SCOPED_TRACE("paths and checksums from the server that are refused");
    const char* badPaths[] = {"clothing/../../evil.ydd", "/tmp/evil-abs.ydd", "clothing/a\\..\\..\\evil.ydd",
                              "clothing/C:/evil.ydd"};
    for (const char* p : badPaths) srv.setFile(p, {"evil"});
    srv.setFile("logos/../evil.png", {smallPNG(2, 2, 1), "logo"});
    srv.setFile("clothing/team/badsum.ydd", {"bad"});
    srv.setFail("clothing/team/badsum.ydd", Fail::None, "NOT-A-CHECKSUM");
    srv.forget();
    Json st = syncNow();
    // Four clothing paths, the logo path with "..", and the file whose checksum is not 64 hex
    // digits.
    EXPECT_EQ(st["failed"], 6);
    EXPECT_EQ(st["added"], 0);
    EXPECT_EQ(srv.count("GET", "/api/v1/content/file"), 0u);  // refused before any download
    // These are the places an unchecked join would reach. From library/online, "../../evil.ydd"
    // ends in the data folder; if clothing/ were kept as a folder, the same path would end in
    // library.
    EXPECT_FALSE(fs::exists(inst.data / "evil.ydd"));
    EXPECT_FALSE(fs::exists(inst.data / "library" / "evil.ydd"));
    EXPECT_FALSE(fs::exists(inst.tmp.path / "evil.ydd"));
    EXPECT_FALSE(fs::exists("/tmp/evil-abs.ydd"));
    EXPECT_FALSE(fs::exists(local("team/badsum.ydd")));
    EXPECT_EQ(st["notes"].size(), 3u);  // only the first three failures are noted
    // Left on the server, these entries would fail again in each later sync of this test.
    for (const char* p : badPaths) srv.removeFile(p);
    srv.removeFile("logos/../evil.png");
    srv.removeFile("clothing/team/badsum.ydd");
  }
  {
    SCOPED_TRACE("upload as owner sends only what the server lacks");
    EXPECT_EQ(inst.post("/api/online/upload", "{}").json["error"], "Nichts ausgewählt.");
    srv.forget();
    auto r = inst.post("/api/online/upload", R"({"all": true, "allLogos": true})");
    ASSERT_EQ(r.status, 200) << r.body;
    Json st = waitIdle();
    EXPECT_EQ(st["mode"], "upload");
    // Two pieces with three files each make the 6.
    EXPECT_EQ(st["total"], 6);  // per piece a drawable, its alternate and a texture file; the online logo is not own
    EXPECT_EQ(st["added"], 6);
    EXPECT_EQ(srv.count("PUT", "/api/v1/content/file"), 6u);
    auto files = srv.files();
    // Asserted first, because the lookup below would add an empty entry for a missing path. The
    // file name already carries its ^ prefix and so is used unchanged below clothing/sommer/.
    ASSERT_TRUE(files.count("clothing/sommer/mp_f_freemode_01_mp_f_sommer^jbib_000_u.ydd"));
    EXPECT_EQ(files["clothing/sommer/mp_f_freemode_01_mp_f_sommer^jbib_000_u.ydd"].bytes,
              readAll(own.path / "female" / "mp_f_freemode_01_mp_f_sommer^jbib_000_u.ydd"));
    srv.forget();
    // The server now has the same six files, so they count as unchanged and no bytes are sent.
    inst.post("/api/online/upload", R"({"all": true})");
    st = waitIdle();
    EXPECT_EQ(st["unchanged"], 6);
    EXPECT_EQ(st["added"], 0);
    EXPECT_EQ(srv.count("PUT", "/api/v1/content/file"), 0u);
  }
  {
    SCOPED_TRACE("vanished online: a downloaded file goes, an own published file stays");
    std::string ownPath;
    // Picks one of the drawables uploaded above; with several matches the last one in the server's
    // order remains.
    for (const auto& [p, e] : srv.files())
      if (p.find("sommer") != std::string::npos && p.find(".ydd") != std::string::npos) ownPath = p;
    ASSERT_FALSE(ownPath.empty());
    srv.removeFile(ownPath);
    srv.removeFile("clothing/team/sub/lowr_000_u.ydd");
    srv.removeFile("logos/00112233445566.png");
    Json st = syncNow();
    // The own file counts as removed too, although only its record entry goes: the file lies in
    // the user's folder and stays. For the downloaded file and the logo the local copy is deleted
    // as well.
    EXPECT_EQ(st["removed"], 3);
    EXPECT_FALSE(fs::exists(local("team/sub/lowr_000_u.ydd")));
    EXPECT_TRUE(fs::exists(own.path / "female" / "mp_f_freemode_01_mp_f_sommer^jbib_000_u.ydd"));
    EXPECT_EQ(inst.get("/api/assets").json.size(), 0u);
    auto rec = decodeOnlineFile(readAll(inst.data / "online.json"));
    EXPECT_FALSE(rec.files.count(ownPath));
    EXPECT_FALSE(rec.files.count("clothing/team/sub/lowr_000_u.ydd"));
  }
  {
    SCOPED_TRACE("sync and upload at once: the second run is refused");
    srv.setFile("clothing/team/jbib_000_u.ydd", {"ydd-three"});
    srv.hold();
    srv.setFail("clothing/team/jbib_000_u.ydd", Fail::Hold);
    auto r = inst.post("/api/online/sync", "{}");
    ASSERT_EQ(r.status, 200);
    // From here on the download is stuck in the server until release(), so the run is certain to
    // be active during the checks below, without any timing.
    ASSERT_TRUE(srv.waitHeld());
    Json o = online();
    EXPECT_EQ(o["status"]["running"], true);
    EXPECT_EQ(o["status"]["file"], "jbib_000_u.ydd");
    r = inst.post("/api/online/upload", R"({"all": true})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json["error"], "Es läuft schon ein Abgleich oder Upload.");
    // A second sync gets a friendly "already" reply, since the wanted work is under way. An upload
    // is other work and is refused with 409.
    r = inst.post("/api/online/sync", "{}");
    EXPECT_EQ(r.json, (Json{{"ok", true}, {"already", true}}));
    srv.release();
    Json st = waitIdle();
    EXPECT_EQ(st["added"], 1);
    EXPECT_EQ(readAll(local("team/jbib_000_u.ydd")), "ydd-three");
  }
  {
    SCOPED_TRACE("a stale credential ends the run");
    // The program still sends cred-1, which the server no longer accepts. Starting the run still
    // answers 200; the refusal appears afterwards in err, and the mirrored files stay.
    srv.setCredential("newer");
    Json st = syncNow();
    EXPECT_EQ(st["err"], "Bitte neu anmelden.");
    EXPECT_EQ(readAll(local("team/jbib_000_u.ydd")), "ydd-three");
  }
}

TEST(OnlineRoutes, HostileManifestsStayBounded) {
  constexpr size_t MiB = size_t(1) << 20;
  // Two runs of n brackets make 64 MiB less 32 bytes. The longest wrapper used with them,
  // {"files":[],"x": and the closing brace, takes 17 bytes, so the text stays within the limit
  // asserted below.
  const size_t n = 32 * MiB - 16;  // 64 MiB of brackets: about the most of a reply that is read
  // columns: name, manifest text, the error the sync ends with ("" = none)
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"deep nesting in files", R"({"files":)" + std::string(n, '[') + std::string(n, ']') + "}",
       "Unerwartete Antwort des Servers"},
      {"deep nesting elsewhere", R"({"files":[],"x":)" + std::string(n, '[') + std::string(n, ']') + "}",
       "Unerwartete Antwort des Servers"},
      {"millions of empty entries", [&] {
         // Three bytes an entry give about 22 million entries, which the limit on entries has to
         // stop.
         std::string t = R"({"files":[{})";
         while (t.size() < 2 * n) t += ",{}";
         return t + "]}";
       }(), "Unerwartete Antwort des Servers"},
      {"millions of empty arrays elsewhere", [&] {
         // Here the millions of values sit in a member that the decoder skips. The manifest is
         // valid and lists no files, so the sync ends without an error and only the memory bound
         // matters.
         std::string t = R"({"files":[],"x":[[])";
         while (t.size() < 2 * n) t += ",[]";
         return t + "]}";
       }(), ""},
  };
  OnlineServer srv;
  Instance inst;
  prepareSignedIn(inst.data, srv, "owner");
  inst.start();
  auto idleStatus = [&](Json& st) {
    // Unlike the fixture's waitIdle, this asks for the mode "sync" and returns whether it came
    // about, so the caller can assert it.
    return Instance::waitFor([&] {
      st = inst.get("/api/online").json["status"];
      return st["mode"] == "sync" && !st["running"].get<bool>();
    });
  };
  // The sync the program starts by itself after start-up comes first.
  Json st;
  ASSERT_TRUE(idleStatus(st));
  const size_t idle = testing::peakRss(inst.pid());
  // A reading of 0 would be no usable baseline for the comparison in the loop.
  ASSERT_GT(idle, 0u);
  for (const auto& [name, text, err] : cases) {
    SCOPED_TRACE(name);
    ASSERT_LE(text.size(), kMaxManifest);
    // The server sends this text as it is, in place of a manifest built from its files.
    srv.setRawManifest(text);
    auto r = inst.post("/api/online/sync", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_FALSE(r.json.contains("already"));
    ASSERT_TRUE(idleStatus(st));
    // The status may lack err after a run without errors, hence the default.
    EXPECT_EQ(st.value("err", ""), err);
    const size_t peak = testing::peakRss(inst.pid());
    std::cout << name << ": peak " << peak / MiB << " MiB, idle " << idle / MiB << " MiB\n";
    // The margin has room for the text itself but not for a value built per element: 22 million of
    // them at just 16 bytes each would take about 340 MiB.
    EXPECT_LT(peak, idle + 300 * MiB);
  }
}

// Query values reach the server as they stand: a remote path with a blank
// downloads, and a design's name and category with blanks, "+", "&" and
// umlauts arrive unchanged.
TEST_F(OnlineSync, QueryValuesArriveUnchanged) {
  srv.setFile("clothing/team pack/jbib_000_u.ydd", {"ydd-blank"});
  prepareSignedIn(inst.data, srv, "owner");
  inst.start();
  Json st = waitIdle();
  EXPECT_EQ(st["added"], 1);
  EXPECT_EQ(st["failed"], 0) << st.dump();
  EXPECT_EQ(readAll(local("team pack/jbib_000_u.ydd")), "ydd-blank");

  const std::string name = "Mein Logo + Co & Söhne", cat = "Team Blau";
  // In the query %20 is a blank, %2B a plus, %26 an ampersand and %C3%B6 the UTF-8 form of ö.
  // Unescaped, the "&" would end the name early and the "+" could be read as a blank.
  auto added = inst.client().Post(
      "/api/assets?name=Mein%20Logo%20%2B%20Co%20%26%20S%C3%B6hne&cat=Team%20Blau", smallPNG(4, 4, 9), "image/png");
  ASSERT_TRUE(added && added->status == 200);
  // The program assigns the id, and the remote path of the design is built from it.
  const std::string id = Json::parse(added->body)["id"].get<std::string>();
  ASSERT_EQ(inst.post("/api/online/upload", R"({"allLogos": true})").status, 200);
  st = waitIdle();
  EXPECT_EQ(st["added"], 1) << st.dump();
  auto files = srv.files();
  ASSERT_TRUE(files.count("logos/" + id + ".png"));
  EXPECT_EQ(files["logos/" + id + ".png"].name, name);
  EXPECT_EQ(files["logos/" + id + ".png"].cat, cat);
}

// A sync changes nothing of the user's own designs, whatever the manifest
// names, and two remote paths that name one local file never let the one
// overwrite or delete what the other brought.
TEST_F(OnlineSync, OwnDesignsAndAliasedPathsStayUntouched) {
  // An own design on disk before start, and a manifest logo under its id.
  const std::string ownID = "0011aabbccddee", ownPNG = smallPNG(3, 3, 40);
  // The design and its index entry are written before the start, so they are there before the
  // first sync sees a manifest logo with the same id.
  writeAll(inst.data / "assets" / toPath(ownID + ".png"), ownPNG);
  writeAll(inst.data / "assets" / "index.json",
           Json::array({{{"id", ownID}, {"name", "Eigenes"}, {"cat", "Eigene"}, {"tags", Json::array()}, {"w", 3},
                         {"h", 3}, {"added", 1}}})
               .dump());
  srv.setFile("logos/" + ownID + ".png", {smallPNG(6, 6, 90), "logo", "Fremd", "Team"});
  // Two names of one local file in one manifest: the first in order keeps it.
  srv.setFile("al/zwei.ydd", {"ohne-praefix"});
  // Both al/zwei.ydd and clothing/al/zwei.ydd lead to library/online/al/zwei.ydd. Their contents
  // differ, so the test can see which one was kept.
  srv.setFile("clothing/al/zwei.ydd", {"mit-praefix"});
  srv.setFile("al/eins.ydd", {"erst"});
  prepareSignedIn(inst.data, srv, "owner");
  inst.start();

  // Returns the list entry of the user's design, or null when it is missing, which makes the name
  // checks fail. Inside this test the name hides the fixture's temporary folder.
  auto own = [&] {
    for (const auto& a : inst.get("/api/assets").json)
      if (a["id"] == ownID) return a;
    return Json();
  };
  {
    SCOPED_TRACE("first sync");
    Json st = waitIdle();
    // The two files below al/ arrive. The logo fails because its id belongs to the user's design,
    // and clothing/al/zwei.ydd fails because its local place is taken.
    EXPECT_EQ(st["added"], 2) << st.dump();
    EXPECT_EQ(st["failed"], 2) << st.dump();
    EXPECT_EQ(readAll(local("al/zwei.ydd")), "ohne-praefix");
    EXPECT_EQ(readAll(local("al/eins.ydd")), "erst");
    EXPECT_EQ(own()["name"], "Eigenes");
    // Downloaded logos carry "online"; its absence shows that the entry is still the user's own.
    EXPECT_FALSE(own().contains("online"));
    EXPECT_TRUE(readAll(inst.data / "assets" / toPath(ownID + ".png")) == ownPNG);
  }
  {
    SCOPED_TRACE("the path that brought a file vanishes while another name of it stays");
    // The local file eins.ydd now has a record under a vanished path and a manifest entry under
    // another. Cleaning up after the old name must not delete what the new name brings.
    srv.removeFile("al/eins.ydd");
    srv.setFile("clothing/al/eins.ydd", {"dann"});
    // Withdrawing the logo must not touch the user's design either, since the sync never brought a
    // file for that id.
    srv.removeFile("logos/" + ownID + ".png");
    Json st = syncNow();
    EXPECT_EQ(st["added"], 1) << st.dump();
    EXPECT_EQ(readAll(local("al/eins.ydd")), "dann");
    EXPECT_EQ(own()["name"], "Eigenes");
    EXPECT_TRUE(readAll(inst.data / "assets" / toPath(ownID + ".png")) == ownPNG);
  }
}

TEST(OnlineRoutes, ViewerNotSetUpAndBadAddress) {
  // The server and the stored account agree on the role viewer.
  OnlineServer srv("cred-1", "viewer");
  Instance inst;
  prepareSignedIn(inst.data, srv, "viewer");
  inst.start();
  Json o = inst.get("/api/online").json;
  EXPECT_EQ(o["configured"], true);
  EXPECT_EQ(o["loggedIn"], true);
  EXPECT_EQ(o["role"], "viewer");
  EXPECT_EQ(o["canUpload"], false);
  // The role is checked before anything else, even before an empty request.
  for (const char* body : {R"({"all": true})", "{}"}) {
    auto r = inst.post("/api/online/upload", body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json["error"], "Nur Owner und Admins dürfen in die Online-Datenbank hochladen.");
  }
  // The refusal comes from the program itself, and no file reaches the server.
  EXPECT_EQ(srv.count("PUT", "/api/v1/content/file"), 0u);
  // An address with another scheme is refused, and the message has to name the form that is
  // expected.
  auto bad = inst.post("/api/account", R"({"base": "ftp://127.0.0.1/"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.json["error"].get<std::string>().find("http://"), std::string::npos);
  // An empty base means not set up: no sync can start.
  ASSERT_EQ(inst.post("/api/account", R"({"base": ""})").status, 200);
  o = inst.get("/api/online").json;
  EXPECT_EQ(o["configured"], false);
  auto r = inst.post("/api/online/sync", "{}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json["error"], "Bitte melde dich mit Discord an. Die Online-Datenbank braucht ein Konto.");
}

}  // namespace
}  // namespace vesk
