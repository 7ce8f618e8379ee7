// A real export past the limits of one addon collection, through the real
// program: 300 male tops with three textures each and 40 female pieces,
// written as a zip and read back file by file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "export/ymtread.h"
#include "export/zipread.h"
#include "fixtures/fixture.h"
#include "library/names.h"
#include "platform/fspath.h"
#include "support/program.h"
#include "support/testutil.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::platform::toPath;

// Small files that differ from each other, so every stream file can be told
// apart from every other by its bytes.
std::vector<uint8_t> drawable(int seed) {
  fixture::YddSpec y;
  y.drawables[0].bmax = {1.0f + float(seed), 1.0f, 1.0f};
  return fixture::buildYDD(y);
}
std::vector<uint8_t> dictionary(const std::string& name) {
  fixture::YtdSpec t;
  t.textures[0].name = name;
  t.textures[0].w = t.textures[0].h = 4;
  return fixture::buildYTD(t);
}

class CollectionsHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app = new testing::Instance();
    root = app->tmp.path / "Kleidung";
    char name[64];
    for (int i = 0; i < 300; ++i) {
      std::snprintf(name, sizeof name, "jbib_%03d_u.ydd", i);
      ASSERT_EQ(fixture::writeFile((root / "male" / name).string(), drawable(i)), "");
      for (char letter : {'a', 'b', 'c'}) {
        std::snprintf(name, sizeof name, "jbib_diff_%03d_%c_uni.ytd", i, letter);
        ASSERT_EQ(fixture::writeFile((root / "male" / name).string(), dictionary(name)), "");
      }
    }
    const char* slots[] = {"lowr", "feet", "jbib", "uppr"};
    for (int i = 0; i < 40; ++i) {
      const char* slot = slots[i % 4];
      std::snprintf(name, sizeof name, "%s_%03d_u.ydd", slot, i);
      ASSERT_EQ(fixture::writeFile((root / "female" / name).string(), drawable(1000 + i)), "");
      for (char letter = 'a'; letter <= char('a' + i % 2); ++letter) {
        std::snprintf(name, sizeof name, "%s_diff_%03d_%c_uni.ytd", slot, i, letter);
        ASSERT_EQ(fixture::writeFile((root / "female" / name).string(), dictionary(name)), "");
      }
    }
    app->start({"--root", root.string()});
  }
  static void TearDownTestSuite() { delete app; }

  static testing::Instance* app;
  static fs::path root;
};
testing::Instance* CollectionsHttp::app = nullptr;
fs::path CollectionsHttp::root;

TEST_F(CollectionsHttp, ExportOfThreeHundredTopsReadsBackWithinTheLimits) {
  const Json items = app->itemsWhen(340);
  ASSERT_EQ(items.size(), 340u);
  std::vector<std::string> ids;
  // Source files of each piece by gender and name: drawable, then textures.
  std::map<std::string, std::vector<std::string>> sources;
  for (const Json& it : items) {
    ids.push_back(it["id"]);
    std::vector<std::string> files = {it["ydd"]["path"].get<std::string>()};
    for (const Json& t : it["tex"]) files.push_back(t["path"]);
    sources[it["gender"].get<std::string>() + "/" + it["name"].get<std::string>()] = files;
  }
  ASSERT_EQ(sources.size(), 340u);

  auto c = app->client(120s);
  auto r = c.Post("/api/export", Json{{"name", "gross"}, {"ids", ids}, {"dry", false}}.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 400);
  const Json plan = Json::parse(r->body);
  std::vector<std::string> cols;
  for (const Json& col : plan["collections"]) cols.push_back(col["dlc"].get<std::string>() + ":" + std::to_string(col["drawables"].get<int>()));
  EXPECT_EQ(cols, (std::vector<std::string>{"mp_m_gross:85", "mp_m_gross_2:85", "mp_m_gross_3:85", "mp_m_gross_4:45",
                                            "mp_f_gross:40"}));

  std::map<std::string, std::string> zip;
  for (testing::zipEntry& e : testing::readZip(app->data / "exports" / toPath(plan["zip"].get<std::string>())))
    zip[e.name.substr(std::string("gross/").size())] = std::move(e.data);
  ASSERT_EQ(zip.size(), plan["files"].size());
  const std::string& manifest = zip["fxmanifest.lua"];

  std::set<std::string> exported;
  size_t row = 0;
  for (const Json& col : plan["collections"]) {
    const std::string dlc = col["dlc"], g = col["gender"];
    SCOPED_TRACE(dlc);
    const std::string full = "mp_" + g + "_freemode_01_" + dlc;
    // The .ymt reads back within the limits of one collection.
    ASSERT_TRUE(zip.count("stream/" + full + ".ymt"));
    const testing::ymtSummary y = testing::readYMT(zip["stream/" + full + ".ymt"]);
    EXPECT_EQ(y.name, dlc);
    std::map<int, std::vector<int>> ymtTextures;
    for (const testing::ymtComponent& comp : y.components) {
      EXPECT_LE(comp.drawTextures.size(), 128u) << comp.id;
      EXPECT_LE(comp.textureTotal, 255) << comp.id;
      ymtTextures[comp.id] = comp.drawTextures;
    }
    // Every row of the collection: its files in its stream folder, copied
    // from the piece's own files, and listed in the .ymt with its textures.
    std::map<int, int> nextIndex;
    for (int k = 0; k < col["drawables"].get<int>(); ++k, ++row) {
      const Json& pr = plan["rows"][row];
      const std::string key = pr["gender"].get<std::string>() + "/" + pr["from"].get<std::string>();
      EXPECT_TRUE(exported.insert(key).second) << key << " twice";
      const std::vector<std::string>& src = sources[key];
      ASSERT_EQ(pr["tex"].size() + 1, src.size()) << key;
      const std::string folder = "stream/" + full + "/";
      EXPECT_EQ(zip[folder + pr["ydd"].get<std::string>()], testing::readAll(platform::toPath(src[0]))) << key;
      for (size_t t = 0; t < pr["tex"].size(); ++t)
        EXPECT_EQ(zip[folder + pr["tex"][t].get<std::string>()], testing::readAll(platform::toPath(src[t + 1]))) << key;
      const int comp = componentNumber(pr["slot"].get<std::string>());
      const int idx = pr["index"];
      EXPECT_EQ(idx, nextIndex[comp]++);
      ASSERT_LT(size_t(idx), ymtTextures[comp].size());
      EXPECT_EQ(ymtTextures[comp][size_t(idx)], int(pr["tex"].size()));
    }
    // Its shop meta names it and the manifest loads it.
    const std::string shop = full + "_shop.meta";
    ASSERT_TRUE(zip.count(shop));
    EXPECT_NE(zip[shop].find("<dlcName>" + dlc + "</dlcName>"), std::string::npos);
    EXPECT_NE(manifest.find("data_file 'SHOP_PED_APPAREL_META_FILE' '" + shop + "'\n"), std::string::npos);
  }
  EXPECT_EQ(row, plan["rows"].size());
  EXPECT_EQ(exported.size(), 340u);
  // The hand switches know the tops of every male collection and the female ones.
  const std::string& alt = zip["pedalternatevariations.meta"];
  for (const char* dlc : {"mp_m_gross", "mp_m_gross_2", "mp_m_gross_3", "mp_m_gross_4", "mp_f_gross"})
    EXPECT_NE(alt.find(std::string("<dlcNameHash>") + dlc + "</dlcNameHash>"), std::string::npos) << dlc;
}

}  // namespace
}  // namespace vesk
