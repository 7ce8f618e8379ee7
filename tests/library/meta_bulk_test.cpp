// One metadata change for many items: the store keeps a batch with a single
// save, and POST /api/items/meta sets favourites or adds a tag to every
// listed item in one request, leaving items that already carry it alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/store.h"
#include "libtest.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace fx = fixture;
using testing::Instance;
using testing::putFile;

TEST(StoreBatch, SavesOnceAndRemovesEmptyEntries) {
  testing::TempDir tmp;
  auto s = Store::open(pathText(tmp.path));
  ASSERT_EQ(s->SetMeta("weg", true, {}, "", ""), "");
  const uint64_t rev = s->Revision();
  std::vector<std::pair<std::string, ItemMeta>> batch;
  for (int i = 0; i < 500; i++) batch.push_back({"k" + std::to_string(i), ItemMeta{false, {"rot"}, "", ""}});
  batch.push_back({"weg", ItemMeta{}});
  ASSERT_EQ(s->SetMetaMany(batch), "");
  EXPECT_EQ(s->Revision(), rev + 1) << "one save for the whole batch";
  EXPECT_EQ(s->Meta("k499").tags, std::vector<std::string>{"rot"});
  // Read back from library.json: 500 entries, the emptied one gone.
  auto again = Store::open(pathText(tmp.path));
  EXPECT_EQ(again->Meta("k0").tags, std::vector<std::string>{"rot"});
  EXPECT_FALSE(again->Meta("weg").fav);
  Json file = Json::parse(testing::readAll(tmp.path / "library.json"));
  EXPECT_EQ(file["meta"].size(), 500u);
  // An empty batch changes nothing and writes nothing.
  EXPECT_EQ(s->SetMetaMany({}), "");
  EXPECT_EQ(s->Revision(), rev + 1);
}

class MetaBulkHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    root = app.tmp.path / "Kleidung";
    const auto ydd = fx::buildYDD(fx::YddSpec{});
    for (const char* n : {"jbib_000_u", "jbib_001_u", "lowr_000_u", "feet_000_u"})
      putFile(root / "m" / toPath(std::string(n) + ".ydd"), ydd);
    testing::writeRoots(app.data, {pathText(root)});
    app.start();
    items = app.itemsWhen(4);
    for (const auto& it : items) ids.push_back(it["id"]);
  }
  Json metaOf(const std::string& id) {
    for (const auto& it : app.get("/api/items").json)
      if (it["id"] == id) return it["meta"];
    return nullptr;
  }
  Instance app;
  fs::path root;
  Json items;
  std::vector<std::string> ids;
};

TEST_F(MetaBulkHttp, TagAndFavouriteForManyItems) {
  // The first item already carries the tag in other letter case.
  ASSERT_EQ(app.post("/api/meta/" + ids[0], R"({"tags":["ÄRMEL"]})").status, 200);
  auto r = app.post("/api/items/meta", Json({{"ids", {ids[0], ids[1], ids[2], "00000000000000"}}, {"tag", " Ärmel, "}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["changed"], 2);
  EXPECT_EQ(r.json["meta"].size(), 2u);
  EXPECT_EQ(r.json["meta"][ids[1]]["tags"], Json({"Ärmel"}));
  EXPECT_EQ(metaOf(ids[0])["tags"], Json({"ÄRMEL"}));
  EXPECT_EQ(metaOf(ids[2])["tags"], Json({"Ärmel"}));
  EXPECT_EQ(metaOf(ids[3])["tags"], Json::array());

  // Favourite on for three, then off for all four: only real changes count.
  r = app.post("/api/items/meta", Json({{"ids", {ids[0], ids[1], ids[2]}}, {"fav", true}}).dump());
  EXPECT_EQ(r.json["changed"], 3);
  r = app.post("/api/items/meta", Json({{"ids", ids}, {"fav", false}}).dump());
  EXPECT_EQ(r.json["changed"], 3);
  EXPECT_EQ(metaOf(ids[1]), Json({{"fav", false}, {"tags", {"Ärmel"}}, {"note", ""}, {"title", ""}}));

  // library.json holds the result (tags kept, favourites gone, item 3 without an entry).
  Json file = Json::parse(testing::readAll(app.data / "library.json"));
  EXPECT_EQ(file["meta"].size(), 3u);
  for (const auto& [key, m] : file["meta"].items()) EXPECT_EQ(m["fav"], false) << key;
}

TEST_F(MetaBulkHttp, UntagTakesATagOffIgnoringCase) {
  // columns: item, tags before
  const std::vector<std::pair<int, Json>> before = {
      {0, {"Sommer", "rot"}}, {1, {"SOMMER"}}, {2, {"blau"}}, {3, Json::array()}};
  for (const auto& [i, tags] : before)
    ASSERT_EQ(app.post("/api/meta/" + ids[i], Json({{"tags", tags}, {"note", "bleibt"}}).dump()).status, 200);
  auto r = app.post("/api/items/meta", Json({{"ids", ids}, {"untag", " sommer, "}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["changed"], 2) << "only the items that carried it";
  EXPECT_EQ(r.json["meta"].size(), 2u);
  EXPECT_EQ(r.json["meta"][ids[0]], Json({{"fav", false}, {"tags", {"rot"}}, {"note", "bleibt"}, {"title", ""}}));
  EXPECT_EQ(metaOf(ids[1])["tags"], Json::array());
  EXPECT_EQ(metaOf(ids[2])["tags"], Json({"blau"}));
  // library.json holds the removal.
  Json file = Json::parse(testing::readAll(app.data / "library.json"));
  for (const auto& [key, m] : file["meta"].items())
    for (const auto& t : m["tags"]) EXPECT_TRUE(t != "Sommer" && t != "SOMMER") << key;
}

TEST_F(MetaBulkHttp, AnEmptyGenderTakesTheSetOneBack) {
  auto genderOf = [&](const std::string& id) {
    for (const auto& it : app.get("/api/items").json)
      if (it["id"] == id) return it["gender"].get<std::string>();
    return std::string("?");
  };
  const std::string before = genderOf(ids[0]);
  ASSERT_EQ(app.post("/api/override/bulk", Json({{"ids", {ids[0], ids[1]}}, {"gender", "f"}}).dump()).status, 200);
  EXPECT_EQ(genderOf(ids[0]), "f");
  ASSERT_EQ(app.post("/api/override/bulk", Json({{"ids", {ids[0]}}, {"gender", ""}}).dump()).status, 200);
  EXPECT_EQ(genderOf(ids[0]), before);
  EXPECT_EQ(genderOf(ids[1]), "f");
}

TEST_F(MetaBulkHttp, RefusesUnclearRequests) {
  // columns: body, expected status
  const std::pair<std::string, int> cases[] = {
      {"{", 400},
      {R"([1])", 400},
      {R"({"ids":"x","fav":true})", 400},
      {R"({"ids":[1],"fav":true})", 400},
      {R"({"ids":[],"fav":"ja"})", 400},
      {R"({"ids":[],"tag":5})", 400},
      {R"({"ids":[]})", 400},                        // no change named
      {R"({"ids":[],"tag":" , "})", 400},            // a tag of only blanks and commas
      {R"({"ids":[],"fav":true,"tag":"x"})", 400},   // two changes at once
      {R"({"ids":[],"tag":"x","untag":"y"})", 400},
      {R"({"ids":[],"untag":7})", 400},
      {R"({"ids":[],"untag":" ,"})", 400},
      {R"({"ids":[],"untag":"x"})", 200},
      {R"({"ids":[],"fav":true})", 200},
  };
  for (const auto& [body, status] : cases) {
    SCOPED_TRACE(body);
    auto r = app.post("/api/items/meta", body);
    EXPECT_EQ(r.status, status) << r.body;
    if (status == 400) {
      EXPECT_EQ(r.json, Json({{"error", "Ungültige Anfrage"}}));
    }
  }
}

}  // namespace
}  // namespace vesk
