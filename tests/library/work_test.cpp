// Work folders and overrides: the work.json format and its reading, applying
// overrides, start-up loading, and the work and override routes over HTTP.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/store.h"
#include "libtest.h"
#include "library/library.h"
#include "library/names.h"
#include "library/work.h"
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

TEST(WorkFile, OneBlankIndentNullRootsSortedOverrides) {
  workState w;
  // The key starting with b goes in before the one starting with a. The expected text has them the
  // other way round, which shows that the output follows the key and not the order of insertion.
  w.ovr["b:x.ydd"] = Override{"m", "", "r"};
  w.ovr["a:<&>.ydd"] = Override{"f", "jbib", ""};
  EXPECT_EQ(encodeWork(w),
            "{\n"
            " \"roots\": null,\n"
            " \"ovr\": {\n"
            "  \"a:\\u003c\\u0026\\u003e.ydd\": {\n"
            "   \"gender\": \"f\",\n"
            "   \"slot\": \"jbib\",\n"
            "   \"skin\": \"\"\n"
            "  },\n"
            "  \"b:x.ydd\": {\n"
            "   \"gender\": \"m\",\n"
            "   \"slot\": \"\",\n"
            "   \"skin\": \"r\"\n"
            "  }\n"
            " }\n"
            "}");
}

// Encodes and decodes a filled state, then feeds decodeWork bad texts. The skin "q" of k2 comes
// back as it went in, so decoding does not judge values; refusing unusable ones is left to
// applyOverride.
TEST(WorkFile, RoundTripAndDamagedInput) {
  workState w;
  w.roots = {"/a/b", "/c d/ä"};
  w.ovr["k1"] = Override{"b", "lowr", "u"};
  w.ovr["k2"] = Override{"x", "p_head", "q"};
  workState back;
  ASSERT_TRUE(decodeWork(encodeWork(w), back));
  EXPECT_EQ(back.roots, w.roots);
  ASSERT_EQ(back.ovr.size(), 2u);
  EXPECT_EQ(back.ovr["k1"].gender, "b");
  EXPECT_EQ(back.ovr["k1"].slot, "lowr");
  EXPECT_EQ(back.ovr["k2"].skin, "q");

  // Columns: file text, decodes, roots kept, overrides kept.
  struct Case {
    const char* text;
    bool ok;
    size_t roots, ovr;
  };
  // Broken JSON and a top-level array fail as a whole, but below that a wrong type costs just its
  // own entry. Of ["/a",3,null,"/b"] two strings remain, and of k and j just k, because 7 is no
  // object. A string for roots or an array for ovr counts as empty and the file still decodes.
  const Case cases[] = {
      {"", false, 0, 0},
      {"{", false, 0, 0},
      {"[]", false, 0, 0},
      {"{}", true, 0, 0},
      {R"({"roots":null,"ovr":{}})", true, 0, 0},
      {R"({"roots":["/a",3,null,"/b"],"ovr":{"k":{"gender":"m"},"j":7}})", true, 2, 1},
      {R"({"roots":"/a","ovr":[]})", true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    workState out;
    // The old folder is put in so that a successful decode has to replace it: for "{}" the
    // expected size is 0, and a decoder that appended would give 1. After a failed decode the
    // content of out is not checked.
    out.roots = {"vorher"};
    EXPECT_EQ(decodeWork(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.roots.size(), c.roots);
      EXPECT_EQ(out.ovr.size(), c.ovr);
    }
  }
}

// Runs applyOverride on a garment and on a prop. Each field is judged by itself, so one refused
// value does not stop the others from applying.
TEST(WorkOverride, AppliesOnlyAcceptedValues) {
  auto base = std::make_shared<Item>();
  base->gender = "u";
  base->slot = "jbib";
  base->skin = "u";
  // Copied before the slot changes, so the prop shares gender "u" and skin "u" with the garment
  // and differs in the prop flag and the slot.
  auto prop = std::make_shared<Item>(*base);
  prop->prop = true;
  prop->slot = "p_head";
  // Columns: override gender/slot/skin, on a prop, expected gender/slot/skin,
  // whether the item itself comes back.
  struct Case {
    Override o;
    bool onProp;
    const char *gender, *slot, *skin;
    bool same;
  };
  // The values are case-sensitive: "M", "LOWR" and "R" change nothing. A garment does not take the
  // prop slot p_head. A prop keeps its slot whatever the override says, yet still takes a gender:
  // {"m","feet",""} on p_head gives m with p_head.
  const Case cases[] = {
      {{"", "", ""}, false, "u", "jbib", "u", true},
      {{"f", "", ""}, false, "f", "jbib", "u", false},
      {{"b", "lowr", "r"}, false, "b", "lowr", "r", false},
      {{"x", "p_head", "x"}, false, "u", "jbib", "u", true},
      {{"M", "LOWR", "R"}, false, "u", "jbib", "u", true},
      {{"", "feet", ""}, true, "u", "p_head", "u", true},
      {{"m", "feet", ""}, true, "m", "p_head", "u", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.o.gender + "/" + c.o.slot + "/" + c.o.skin + (c.onProp ? " prop" : ""));
    ItemPtr in = c.onProp ? ItemPtr(prop) : ItemPtr(base);
    ItemPtr out = applyOverride(in, c.o);
    EXPECT_EQ(out->gender, c.gender);
    EXPECT_EQ(out->slot, c.slot);
    EXPECT_EQ(out->skin, c.skin);
    // Compares the pointers, not the contents. When nothing applies the same item must come back
    // without a copy; when a field changes it must be a new one.
    EXPECT_EQ(out == in, c.same);
  }
  EXPECT_EQ(base->gender, "u");  // the published item never changes
}

// Loads a work.json that names good and bad folders and checks the result in the snapshot, in the
// library and on disk.
TEST(WorkLoad, KeepsExistingFoldersAndAppendsUploads) {
  testing::TempDir tmp;
  const fs::path data = tmp.path / "daten";
  const fs::path a = tmp.path / "a", b = tmp.path / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // Created here but not named in work.json, so its place at the end of the loaded list can come
  // from loadWork alone.
  fs::create_directories(toPath(uploadsDir(pathText(data))));
  writeAll(tmp.path / "datei", "kein Ordner");
  workState w;
  // Four entries, of which two survive: "weg" does not exist and "datei" is a plain file. With the
  // uploads folder appended, the snapshot holds three roots, a and b still in their stored order.
  w.roots = {pathText(a), pathText(tmp.path / "weg"), pathText(tmp.path / "datei"), pathText(b)};
  w.ovr["k"] = Override{"f", "", ""};
  writeAll(data / "work.json", encodeWork(w));
  // Taken before loading. The list in memory then differs from the file by two dropped folders and
  // one added, so a save during loading would show up as changed text.
  const std::string before = readAll(data / "work.json");

  auto lib = std::make_shared<Library>(Store::open(pathText(data)));
  WorkFolders s(pathText(data), lib);
  s.loadWork();
  std::vector<std::string> roots;
  std::map<std::string, Override> ovr;
  s.snapshot(roots, ovr);
  EXPECT_EQ(roots, (std::vector<std::string>{pathText(a), pathText(b), uploadsDir(pathText(data))}));
  EXPECT_EQ(ovr.size(), 1u);
  // loadWork must also register the folders with the library it shares, not just keep them in its
  // own list.
  EXPECT_TRUE(lib->IsWork(pathText(b)));
  EXPECT_TRUE(lib->IsWork(uploadsDir(pathText(data))));
  EXPECT_EQ(readAll(data / "work.json"), before);  // loading does not save

  // A damaged file gives neither folders nor overrides.
  testing::TempDir tmp2;
  writeAll(tmp2.path / "work.json", "{\"roots\": [");
  WorkFolders s2(tmp2.str(), std::make_shared<Library>(Store::open(tmp2.str())));
  s2.loadWork();
  // roots and ovr still hold the first result here, so finding them empty also shows that snapshot
  // replaces what its arguments contained. There is no uploads folder below tmp2, hence nothing is
  // appended either.
  s2.snapshot(roots, ovr);
  EXPECT_TRUE(roots.empty());
  EXPECT_TRUE(ovr.empty());
}

// ---- over HTTP ----

class WorkHttp : public ::testing::Test {
 protected:
  // Lays out one library item, two work items and one ped item, and writes both JSON files. The
  // program is not started here, so each test starts it with these files already in place.
  void SetUp() override {
    lib = app.tmp.path / "Bibliothek";
    work = app.tmp.path / "Arbeit";
    ped = app.data / "ped";
    putFile(lib / "jbib_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
    putFile(work / "lowr_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
    putFile(work / "p_head_000.ydd", fx::buildYDD(fx::YddSpec{}));
    putFile(ped / "feet_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
    testing::writeRoots(app.data, {pathText(lib)});
    workState w;
    w.roots = {pathText(ped)};
    writeAll(app.data / "work.json", encodeWork(w));
  }
  // Reads work.json from disk instead of asking the program, so a test sees what was really saved.
  // The check inside is an EXPECT because an ASSERT cannot be used in a function that returns a
  // value.
  workState file() {
    workState w;
    EXPECT_TRUE(decodeWork(readAll(app.data / "work.json"), w));
    return w;
  }
  // Returns an empty string on success and the answer's body otherwise, so that ASSERT_EQ(add(p),
  // "") prints the server's message when it fails.
  std::string add(const fs::path& p) {
    Json j = {{"path", pathText(p)}};
    auto r = app.post("/api/work/add", j.dump());
    return r.status == 200 && r.json["ok"] == true ? "" : r.body;
  }
  Instance app;
  fs::path lib, work, ped;
};

TEST_F(WorkHttp, AddListRemove) {
  app.start();
  ASSERT_EQ(add(work), "");
  ASSERT_EQ(add(toPath(pathText(work) + "/./")), "");  // cleaned: the same folder once
  Json w = app.workWhen(2);
  EXPECT_EQ(w["roots"], Json::array({pathText(work)}));  // never the ped folder
  EXPECT_EQ(w["uploads"], uploadsDir(pathText(app.data)));
  EXPECT_TRUE(w["scan"].is_object());
  ASSERT_EQ(w["items"].size(), 2u);
  for (const auto& it : w["items"]) EXPECT_EQ(it["root"], pathText(work));
  // The file keeps the ped folder that the route leaves out of its list, and the added folder
  // comes after it, once despite the two requests.
  EXPECT_EQ(file().roots, (std::vector<std::string>{pathText(ped), pathText(work)}));
  const std::string text = readAll(app.data / "work.json");
  // The 11 characters are the brace, the newline, one blank, "roots" in its quotes and the colon.
  // They show that the route saves in the indented form.
  EXPECT_EQ(text.substr(0, 11), "{\n \"roots\":");

  // A library root is rescanned but does not become a work folder.
  ASSERT_EQ(add(lib), "");
  EXPECT_EQ(file().roots.size(), 2u);
  EXPECT_EQ(app.itemsWhen(1).size(), 1u);

  // Columns: body, status, message.
  struct Case {
    std::string body;
    int status;
    const char* msg;
  };
  // A body that cannot be used and a path that is no folder get the same status but different
  // messages. A plain file is answered like a missing folder.
  const Case cases[] = {
      {"kein json", 400, "Ungültige Anfrage"},
      {R"({"path":""})", 400, "Ungültige Anfrage"},
      {R"({"path":7})", 400, "Ungültige Anfrage"},
      {Json({{"path", pathText(app.tmp.path / "fehlt")}}).dump(), 400, "Dieser Ordner existiert nicht."},
      {Json({{"path", pathText(lib / "jbib_000_u.ydd")}}).dump(), 400, "Dieser Ordner existiert nicht."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = app.post("/api/work/add", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json["error"], c.msg);
  }

  // Removing forgets the items at once and keeps the files.
  auto r = app.post("/api/work/remove", Json({{"path", pathText(work)}}).dump());
  ASSERT_EQ(r.status, 200);
  // Asked once, without waiting for a count: the items have to be gone by the first answer after
  // the removal.
  w = app.get("/api/work").json;
  EXPECT_EQ(w["roots"], Json::array());
  EXPECT_EQ(w["items"], Json::array());
  EXPECT_TRUE(fs::exists(work / "lowr_000_u.ydd"));
  // A body that is no JSON removes nothing and still answers ok.
  EXPECT_EQ(app.post("/api/work/remove", "???").status, 200);
  // Removing a path that is also a library root keeps the library's items.
  EXPECT_EQ(app.post("/api/work/remove", Json({{"path", pathText(lib)}}).dump()).status, 200);
  EXPECT_EQ(app.get("/api/items").json.size(), 1u);

  // The last folder gone: roots null, and a restart loads no work folder.
  ASSERT_EQ(app.post("/api/work/remove", Json({{"path", pathText(ped)}}).dump()).status, 200);
  EXPECT_NE(readAll(app.data / "work.json").find("\"roots\": null"), std::string::npos);
  app.stop();
  app.start();
  // The null in the file is listed as an empty array, so a client always finds an array under
  // roots here.
  EXPECT_EQ(app.get("/api/work").json["roots"], Json::array());
}

// Follows uploaded files through storing, scanning, overriding and clearing. The steps build on
// each other: the ids used for the overrides exist only after the rescan.
TEST_F(WorkHttp, UploadRescanOverridesAndClear) {
  app.start();
  const fs::path up = toPath(uploadsDir(pathText(app.data)));
  const auto ydd = fx::buildYDD(fx::YddSpec{});
  const std::string bytes(ydd.begin(), ydd.end());
  // Columns: name, batch, status, message or stored path below the uploads folder.
  struct Case {
    std::string name, batch;
    int status;
    std::string result;
  };
  const Case cases[] = {
      {"jbib_000_u.ydd", "paket1", 200, "paket1/jbib_000_u.ydd"},
      {"../../weg/uppr_001_u.YDD", "../a b", 200, "ab/uppr_001_u.YDD"},
      {"C:\\Users\\x\\jbib_diff_000_a_uni.ytd", "paket1", 200, "paket1/jbib_diff_000_a_uni.ytd"},
      {"feet_002_u.ydd", "%%%", 200, "upload/feet_002_u.ydd"},
      {"notes.txt", "paket1", 400, "Nur .ydd- und .ytd-Dateien"},
      {"..", "paket1", 400, "Nur .ydd- und .ytd-Dateien"},
      {std::string("boese\0.ydd", 10), "paket1", 400, "Nur .ydd- und .ytd-Dateien"},
      {"", "", 400, "Nur .ydd- und .ytd-Dateien"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " | " + c.batch);
    // The query has to be encoded, or the percent signs, backslashes and the NUL would not reach
    // the route as written in the table.
    httplib::Params q{{"name", c.name}, {"batch", c.batch}};
    auto r = app.post("/api/work/upload?" + httplib::detail::params_to_query_str(q), bytes,
                      "application/octet-stream");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      // The .ytd case sends YDD bytes too and is still stored, so the route decides by the name
      // and not by the content.
      EXPECT_EQ(readAll(up / toPath(c.result)), bytes);
    } else {
      EXPECT_EQ(r.json["error"], c.result);
    }
  }
  // Taken literally, ../../weg leads to weg in the data folder when resolved from the uploads
  // folder, and to work/weg when resolved from a batch folder. Neither may exist.
  EXPECT_FALSE(fs::exists(app.data / "weg"));
  EXPECT_FALSE(fs::exists(app.data / "work" / "weg"));
  EXPECT_TRUE(app.get("/api/work").json["roots"].empty());  // uploading does not scan

  ASSERT_EQ(app.post("/api/work/rescan", "").status, 200);
  // Four files were stored but three items are expected, because the .ytd is no item of its own.
  // The rescan also makes the uploads folder a listed root, though no request added it.
  Json w = app.workWhen(3);
  ASSERT_EQ(w["roots"], Json::array({pathText(up)}));
  const std::string jbib = byName(w["items"], "jbib_000_u")["id"];
  const std::string uppr = byName(w["items"], "uppr_001_u")["id"];
  const std::string feet = byName(w["items"], "feet_002_u")["id"];

  // Overrides, then the view through them. Columns: body, status, message.
  struct OCase {
    std::string path, body;
    int status;
    const char* msg;
  };
  // The order matters: jbib first gets f/lowr/r, then the bulk request changes it to m. An unknown
  // id gives 404 on the single route, while the bulk route passes over it and still answers 200.
  // Bulk needs a gender it accepts; "u" or none is refused.
  const OCase ocases[] = {
      {"/api/override", Json({{"id", jbib}, {"gender", "f"}, {"slot", "lowr"}, {"skin", "r"}}).dump(), 200, ""},
      {"/api/override", Json({{"id", uppr}, {"gender", "x"}, {"slot", "p_head"}, {"skin", "x"}}).dump(), 200, ""},
      {"/api/override", Json({{"id", "00000000000000"}, {"gender", "m"}}).dump(), 404, "Eintrag nicht gefunden"},
      {"/api/override", "{", 400, "Ungültige Anfrage"},
      {"/api/override/bulk", Json({{"ids", {feet, jbib, "fehlt"}}, {"gender", "m"}}).dump(), 200, ""},
      {"/api/override/bulk", Json({{"ids", {feet}}, {"gender", "u"}}).dump(), 400, "Ungültige Anfrage"},
      {"/api/override/bulk", Json({{"ids", {feet}}}).dump(), 400, "Ungültige Anfrage"},
      {"/api/override/bulk", "nein", 400, "Ungültige Anfrage"},
  };
  for (const auto& c : ocases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto r = app.post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.json["error"], c.msg);
    }
  }
  w = app.get("/api/work").json;
  // Columns: item, gender, slot, skin as listed.
  const std::array<std::array<const char*, 4>, 3> shown = {{
      {"jbib_000_u", "m", "lowr", "r"},  // bulk changed only the gender
      {"uppr_001_u", "u", "uppr", "u"},  // nothing of the second override applies
      {"feet_002_u", "m", "feet", "u"},
  }};
  for (const auto& [name, gender, slot, skin] : shown) {
    SCOPED_TRACE(name);
    Json it = byName(w["items"], name);
    EXPECT_EQ(it["gender"], gender);
    EXPECT_EQ(it["slot"], slot);
    EXPECT_EQ(it["skin"], skin);
  }
  workState saved = file();
  // Three entries, for jbib, uppr and feet: the override of uppr is stored although none of its
  // values applies, and the unknown id "fehlt" leaves no entry.
  ASSERT_EQ(saved.ovr.size(), 3u);
  // The routes take an item's id, but work.json files overrides under its key, so the key is
  // looked up first.
  const std::string jbibKey = byName(w["items"], "jbib_000_u")["key"];
  EXPECT_EQ(saved.ovr[jbibKey].gender, "m");
  EXPECT_EQ(saved.ovr[jbibKey].slot, "lowr");

  // Clear: uploads gone from disk, the ped folder stays, overrides gone.
  auto r = app.post("/api/work/clear", "");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["ok"], true);
  // The parent folder work has to go as well, not just the uploads inside it.
  EXPECT_FALSE(fs::exists(app.data / "work"));
  EXPECT_TRUE(fs::exists(ped / "feet_000_u.ydd"));
  saved = file();
  EXPECT_EQ(saved.roots, (std::vector<std::string>{pathText(ped)}));
  EXPECT_TRUE(saved.ovr.empty());
  w = app.get("/api/work").json;
  EXPECT_EQ(w["items"], Json::array());
  EXPECT_EQ(w["roots"], Json::array());
}

}  // namespace
}  // namespace vesk
