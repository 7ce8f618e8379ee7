// Library roots inside one another, against the real program: every piece is
// listed once, under the innermost root, and its metadata, hiding and gender
// follow it when roots are added and removed; data folders written while
// nested roots listed pieces twice (and "DIR/" beside "DIR") are put right.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "library/libtest.h"
#include "library/names.h"
#include "support/program.h"
#include "support/testutil.h"

namespace vesk::testing {
namespace {
namespace fs = std::filesystem;

// Writes one piece, <prefix><slot>_<num>_u.ydd and its texture "a", into a folder.
void putPiece(const fs::path& dir, const std::string& slot, const std::string& num, const std::string& prefix = "") {
  putFile(dir / toPath(prefix + slot + "_" + num + "_u.ydd"), fixture::buildYDD({}));
  putFile(dir / toPath(prefix + slot + "_diff_" + num + "_a_uni.ytd"), fixture::buildYTD({}));
}

// The item key of a file below a root as the data tag writes the root.
std::string keyOf(const std::string& taggedRoot, const std::string& rel) { return shortHash(taggedRoot, 6) + ":" + rel; }

// name -> items of that name in the list.
std::map<std::string, std::vector<Json>> byNames(const Json& items) {
  std::map<std::string, std::vector<Json>> out;
  for (const auto& it : items) out[it["name"]].push_back(it);
  return out;
}

// The library list once no scan runs and it holds `n` items (or 30 s passed).
Json settled(Instance& app, size_t n) {
  Json items;
  Instance::waitFor([&] {
    items = app.get("/api/items").json;
    const Json state = app.get("/api/state").json;
    return items.is_array() && items.size() == n && !state["scan"]["running"].get<bool>();
  });
  return items;
}

// The flow of the report: a folder copied into the library folder is a root;
// an import makes the library folder itself a root around it.
TEST(NestedRoots, EachPieceOnceUnderTheInnermostRoot) {
  Instance app;
  const fs::path lib = app.data / "library";
  const fs::path copied = lib / "lib40_6d64";
  putPiece(copied, "jbib", "000");
  putPiece(copied / "female", "lowr", "001");
  putPiece(lib / "openiv" / "winter", "feet", "002", "mp_m_freemode_01_mp_m_winter^");
  app.start({"--root", pathText(copied)});
  Json items = settled(app, 2);
  ASSERT_EQ(items.size(), 2u) << items.dump();
  const std::string innerKey = keyOf("@data/library/lib40_6d64", "jbib_000_u.ydd");
  std::string id;
  for (const auto& it : items)
    if (it["key"] == innerKey) id = it["id"];
  ASSERT_FALSE(id.empty()) << items.dump();
  ASSERT_EQ(app.post("/api/meta/" + id, R"({"fav":true,"tags":["rot"],"note":"","title":"Jacke"})").status, 200);
  ASSERT_EQ(app.post("/api/override", Json{{"id", id}, {"gender", "f"}, {"slot", ""}, {"skin", ""}}.dump()).status, 200);

  // Each step: the pieces once each, the top with its key, metadata and gender.
  // {what, request body, the top's root, its key}
  const std::string outerKey = keyOf("@data/library", "lib40_6d64/jbib_000_u.ydd");
  const std::tuple<const char*, std::string, fs::path, std::string> steps[] = {
      {"the library folder around it added", Json{{"add", pathText(lib)}}.dump(), copied, innerKey},
      {"the copied folder removed", Json{{"remove", pathText(copied)}}.dump(), lib, outerKey},
      {"the copied folder added again", Json{{"add", pathText(copied)}}.dump(), copied, innerKey},
  };
  for (const auto& [what, body, rootOfTop, key] : steps) {
    SCOPED_TRACE(what);
    ASSERT_EQ(app.post("/api/roots", body).status, 200);
    items = settled(app, 3);
    const auto names = byNames(items);
    ASSERT_EQ(items.size(), 3u) << items.dump();
    for (const char* n : {"jbib_000_u", "lowr_001_u", "feet_002_u"}) EXPECT_EQ(names.at(n).size(), 1u) << n;
    const Json top = names.at("jbib_000_u")[0];
    EXPECT_EQ(top["root"], pathText(rootOfTop));
    EXPECT_EQ(top["key"], key);
    EXPECT_EQ(top["meta"]["fav"], true);
    EXPECT_EQ(top["meta"]["tags"], Json::array({"rot"}));
    EXPECT_EQ(top["meta"]["title"], "Jacke");
    EXPECT_EQ(top["gender"], "f");
    EXPECT_EQ(names.at("lowr_001_u")[0]["gender"], "f");  // its folder female, below either root
  }
}

// A data folder as earlier versions left it: the library folder a root around
// a copied folder that is a root too, so the outer root listed that folder's
// pieces a second time and the user tagged and hid some of those second
// tiles; and a folder kept as "DIR/" beside "DIR". After the start every piece
// shows once, with everything the user gave either of its tiles.
TEST(NestedRoots, EarlierDataFolderShowsEachPieceOnceWithItsMetadata) {
  Instance app;
  const fs::path lib = app.data / "library";
  const fs::path copied = lib / "lib40_6d64";
  const fs::path other = app.tmp.path / "Kleidung";
  putPiece(copied, "jbib", "000");
  putPiece(copied, "uppr", "001");
  putPiece(copied, "feet", "002");
  putPiece(other, "lowr", "003");
  const std::string inner = "@data/library/lib40_6d64", outer = "@data/library";
  const std::string top = "jbib_000_u.ydd", torso = "uppr_001_u.ydd", shoes = "feet_002_u.ydd";
  Json state = Json::parse(R"({"roots":[],"meta":{},"hidden":{}})");
  state["roots"] = {inner, outer, pathText(other) + "/", pathText(other)};
  const auto meta = [](bool fav, std::vector<std::string> tags, std::string note, std::string title) {
    return Json{{"fav", fav}, {"tags", tags}, {"note", note}, {"title", title}};
  };
  // The top: its own tile tagged, the second tile tagged and noted and hidden.
  state["meta"][keyOf(inner, top)] = meta(true, {"rot"}, "", "Jacke");
  state["meta"][keyOf(outer, "lib40_6d64/" + top)] = meta(false, {"rot", "winter"}, "zweite Kachel", "");
  state["hidden"][keyOf(outer, "lib40_6d64/" + top)] = true;
  // The torso: only the second tile has metadata; the shoes' own tile is hidden.
  state["meta"][keyOf(outer, "lib40_6d64/" + torso)] = meta(false, {}, "", "Nur außen");
  state["hidden"][keyOf(inner, shoes)] = true;
  // The trousers: tagged under "DIR/", which is "DIR".
  state["meta"][keyOf(pathText(other) + "/", "lowr_003_u.ydd")] = meta(false, {"hose"}, "", "");
  writeAll(app.data / "library.json", state.dump());
  // The gender dialog set the torso's second tile to female.
  writeAll(app.data / "work.json",
           Json{{"roots", nullptr},
                {"ovr", {{keyOf(outer, "lib40_6d64/" + torso), {{"gender", "f"}, {"slot", ""}, {"skin", ""}}}}}}
               .dump());
  // "--root DIR/" names the root that is there already.
  app.start({"--root", pathText(other) + "/"});

  const Json items = settled(app, 3);
  const auto names = byNames(items);
  ASSERT_EQ(items.size(), 3u) << items.dump();  // the shoes stay hidden
  const Json jacket = names.at("jbib_000_u").at(0);
  EXPECT_EQ(jacket["key"], keyOf(inner, top));
  EXPECT_EQ(jacket["meta"], meta(true, {"rot", "winter"}, "zweite Kachel", "Jacke"));
  const Json shirt = names.at("uppr_001_u").at(0);
  EXPECT_EQ(shirt["key"], keyOf(inner, torso));
  EXPECT_EQ(shirt["meta"]["title"], "Nur außen");
  EXPECT_EQ(shirt["gender"], "f");
  const Json trousers = names.at("lowr_003_u").at(0);
  EXPECT_EQ(trousers["key"], keyOf(pathText(other), "lowr_003_u.ydd"));
  EXPECT_EQ(trousers["meta"]["tags"], Json::array({"hose"}));
  EXPECT_EQ(names.count("feet_002_u"), 0u);
  EXPECT_EQ(app.get("/api/state").json["hidden"], 1);

  const Json saved = Json::parse(readAll(app.data / "library.json"));
  EXPECT_EQ(saved["roots"], Json::array({inner, outer, pathText(other)}));
  EXPECT_EQ(saved["hidden"], Json::object({{keyOf(inner, shoes), true}}));
}

// Packing copies every outside root into the library folder; a root inside
// another is copied once, as the root it is, not a second time in the copy of
// the root around it.
TEST(NestedRoots, PackCopiesANestedRootOnce) {
  Instance app;
  const fs::path mods = app.tmp.path / "Mods", winter = mods / "Winter";
  putPiece(mods, "jbib", "000");
  putPiece(winter, "uppr", "001");
  // The inner root first: either order must give the same library.
  writeRoots(app.data, {pathText(winter), pathText(mods)});
  app.start();
  ASSERT_EQ(settled(app, 2).size(), 2u);
  const Reply pack = app.post("/api/lib/pack", "{}");
  ASSERT_EQ(pack.status, 200) << pack.body;
  EXPECT_EQ(pack.json["folders"], 2);
  EXPECT_EQ(pack.json["copied"], 4);
  const Json items = settled(app, 2);
  ASSERT_EQ(items.size(), 2u) << items.dump();
  for (const auto& it : items) EXPECT_EQ(it["root"].get<std::string>().rfind(pathText(app.data / "library"), 0), 0u);
}

}  // namespace
}  // namespace vesk::testing
