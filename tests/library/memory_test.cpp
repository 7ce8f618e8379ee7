// Memory that a small input could multiply, measured on the real program: a
// drawable whose geometries alias one buffer, huge sparse files, and texture
// previews of crafted dictionaries. Each class is one table of crafted files;
// the peak resident memory of the program (VmHWM) after the scan and the
// requests must stay under a fixed bound. Peak memory is a property of the
// program, not a timing, and does not depend on the machine's speed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "formats/ydd.h"
#include "formats/ytd.h"
#include "libtest.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace fx = fixture;
using testing::byName;
using testing::Instance;
using testing::peakRSSMiB;
using testing::putFile;

// The program's own peak stays far below this; the crafted inputs would have
// taken it to gigabytes.
constexpr double kBoundMiB = 512;

// A fresh, 16-byte aligned place at the end of the system segment.
uint64_t sysEnd(const fx::Segments& s) { return 0x50000000 + ((s.sys.size() + 15) & ~size_t(15)); }

// One drawable with one geometry of 4096 vertices, whose structure pointers
// are then bent so that `drawables` dictionary entries, `models` models and
// `geoms` geometries all name the same ones.
std::vector<uint8_t> aliasedDrawable(int drawables, int models, int geoms) {
  fx::YddSpec y;
  y.drawables[0].lods[0]->at(0).geoms[0].vertices = 4096;
  fx::Segments s = fx::layoutYDD(y);
  const uint64_t model = s.at.model[0];
  if (geoms > 1) {
    const uint64_t array = sysEnd(s);
    for (int j = 0; j < geoms; ++j) s.put64(array + 8 * uint64_t(j), s.at.geometry[0]);
    s.put64(model + 8, array);
    s.put16(model + 16, uint16_t(geoms));
    s.put64(model + 32, 0);  // no shader mapping, it has one entry only
  }
  if (models > 1) {
    const uint64_t array = sysEnd(s);
    for (int m = 0; m < models; ++m) s.put64(array + 8 * uint64_t(m), model);
    s.put64(s.at.modelList[0] + 0, array);
    s.put16(s.at.modelList[0] + 8, uint16_t(models));
  }
  if (drawables > 1) {
    const uint64_t array = sysEnd(s);
    for (int d = 0; d < drawables; ++d) s.put64(array + 8 * uint64_t(d), s.at.drawable[0]);
    s.put64(s.at.dict + 0x30, array);
    s.put16(s.at.dict + 0x38, uint16_t(drawables));
  }
  return fx::packRSC7(s);
}

std::string budgetPrefix() {
  const std::string msg = kMsgGeometryBudget;
  return msg.substr(0, msg.find('('));
}

TEST(MemoryBounds, AliasedGeometryIsRefusedCheaply) {
  // columns: file name, drawables, models, geometries (all aliases of one),
  // whether the parse must stop at the budget
  struct Case {
    std::string file;
    int drawables, models, geoms;
    bool refused;
  } cases[] = {
      {"jbib_000_u.ydd", 1, 1, 1, false},  // the real thing, once
      {"lowr_001_u.ydd", 1, 1, 256, true},
      {"feet_002_u.ydd", 64, 1, 1, true},
      {"uppr_003_u.ydd", 1, 2000, 1, true},
      // 64 x 4 x 256 = 65,536 decodes of 4,096 vertices: 12 GB without the budget.
      {"hand_004_u.ydd", 64, 4, 256, true},
  };
  Instance app;
  const fs::path root = app.tmp.path / "Kleidung";
  for (const auto& c : cases) {
    const auto bytes = aliasedDrawable(c.drawables, c.models, c.geoms);
    ASSERT_LT(bytes.size(), size_t(256 << 10)) << c.file;
    putFile(root / toPath(c.file), bytes);
  }
  testing::writeRoots(app.data, {pathText(root)});
  app.start();
  const Json items = app.itemsWhen(std::size(cases));
  const double afterScan = peakRSSMiB(app.pid());
  EXPECT_GT(afterScan, 0);
  EXPECT_LT(afterScan, kBoundMiB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Json it = byName(items, c.file.substr(0, c.file.size() - 4));
    ASSERT_TRUE(it.is_object());
    const std::string err = it.value("err", "");
    auto mesh = app.get("/api/mesh/" + it["id"].get<std::string>());
    if (!c.refused) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(it["verts"], 4096);
      EXPECT_EQ(mesh.status, 200);
      continue;
    }
    EXPECT_EQ(err.rfind("Modell nicht lesbar: " + budgetPrefix(), 0), 0u) << err;
    EXPECT_EQ(mesh.status, 422);
    ASSERT_TRUE(mesh.json.is_object()) << mesh.body;
    EXPECT_EQ("Modell nicht lesbar: " + mesh.json["error"].get<std::string>(), err);
  }
  EXPECT_LT(peakRSSMiB(app.pid()), kBoundMiB);
}

// A container header followed by nothing: the rest of the file is a hole, so
// gigabytes cost a few kilobytes on disk.
void sparseFile(const fs::path& p, uint32_t sysFlags, uint32_t gfxFlags, uintmax_t size, bool rsc7 = true) {
  std::vector<uint8_t> head(16, 0);
  const uint32_t words[4] = {rsc7 ? kRsc7Magic : 0x46464952u, 165, sysFlags, gfxFlags};
  std::memcpy(head.data(), words, 16);
  putFile(p, head);
  fs::resize_file(p, size);
}

TEST(MemoryBounds, HugeFilesAreRefusedUnread) {
  constexpr uintmax_t kSix = uintmax_t(6) << 30;
  const uint32_t small = fx::flagsForSize(4096), most = fx::flagsForSize(512u << 20);
  const std::string tooLarge = "Datei größer, als ihre Segmente erlauben (" + std::to_string(kSix) + " Bytes)";
  // columns: file name, system flags, graphics flags, RSC7 magic, expected
  // error of the file
  struct Case {
    std::string file;
    uint32_t sysFlags, gfxFlags;
    bool rsc7;
    std::string err;
  } cases[] = {
      {"jbib_000_u.ydd", small, small, true, tooLarge},
      {"jbib_diff_000_a_uni.ytd", small, small, true, tooLarge},  // read for its list only
      {"lowr_001_u.ydd", most, most, true, tooLarge},  // even the largest segments need far less
      {"feet_002_u.ydd", small, small, false, "keine GTA-V-Ressource (RSC7 fehlt)"},
  };
  Instance app;
  const fs::path root = app.tmp.path / "Kleidung";
  for (const auto& c : cases) sparseFile(root / toPath(c.file), c.sysFlags, c.gfxFlags, kSix, c.rsc7);
  testing::writeRoots(app.data, {pathText(root)});
  app.start();
  const Json items = app.itemsWhen(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const bool dict = c.file.ends_with(".ytd");
    const std::string name = dict ? "jbib_000_u" : c.file.substr(0, c.file.size() - 4);
    const Json it = byName(items, name);
    ASSERT_TRUE(it.is_object());
    const std::string id = it["id"].get<std::string>();
    if (dict) {
      EXPECT_EQ(it["tex"][0].value("err", ""), c.err);
      EXPECT_EQ(app.get("/api/tex/" + id + "/0/0").status, 404);  // nothing listed
      continue;
    }
    EXPECT_EQ(it["ydd"].value("err", ""), c.err);
    // The preview answers from what the scan found, without reading again.
    auto mesh = app.get("/api/mesh/" + id);
    EXPECT_EQ(mesh.status, 422);
    EXPECT_EQ(mesh.json.value("error", ""), c.err);
  }
  EXPECT_LT(peakRSSMiB(app.pid()), kBoundMiB);
}

// A dictionary whose texture record claims side x side DXT1 pixels with the
// given number of levels, over a graphics segment of zeros: 128 MiB of pixels
// pack into about 130 KB.
std::vector<uint8_t> hugeTexture(int side, int levels) {
  fx::YtdSpec spec;
  spec.textures = {fx::TextureSpec{"riesig", 4, 4, kFmtDXT1, 1}};
  fx::Segments s = fx::layoutYTD(spec);
  int64_t bytes = 0;
  for (int l = 0; l < levels; ++l) bytes += levelSize(kFmtDXT1, side, side, l);
  const uint64_t rec = s.at.texture[0];
  s.put16(rec + kTexWidthAt, uint16_t(side));
  s.put16(rec + kTexHeightAt, uint16_t(side));
  s.put8(rec + kTexLevelsAt, uint8_t(levels));
  s.put64(rec + kTexDataAt, 0x60000000);
  s.put8(0x60000000 + uint64_t(bytes) - 1, 0);  // grows the segment to hold the chain
  fx::PackOptions best;
  best.level = 9;  // zeros pack best at the strongest level
  return fx::packRSC7(s, best);
}

TEST(MemoryBounds, TexturePreviewsStayBounded) {
  Instance app;
  const fs::path root = app.tmp.path / "Kleidung";
  putFile(root / "jbib_000_u.ydd", fx::buildYDD(fx::YddSpec{}));
  const auto oneLevel = hugeTexture(16384, 1);  // 1 GiB as RGBA
  ASSERT_LT(oneLevel.size(), size_t(256 << 10));
  putFile(root / "jbib_diff_000_a_uni.ytd", oneLevel);
  putFile(root / "jbib_diff_000_b_uni.ytd", hugeTexture(8192, 14));
  testing::writeRoots(app.data, {pathText(root)});
  app.start();
  const Json items = app.itemsWhen(1);
  ASSERT_EQ(items[0]["tex"].size(), 2u);
  const std::string base = "/api/tex/" + items[0]["id"].get<std::string>() + "/";
  // columns: path after the ID, expected status, PNG side (0: none) or error
  struct Case {
    std::string path;
    int status;
    int side;
    std::string err;
  } cases[] = {
      {"0/0", 422, 0, "Die Textur ist zu groß, um sie in voller Größe zu öffnen (16384×16384, höchstens 8192×8192 Pixel)."},
      {"0/0?max=1024", 422, 0, "Textur zu groß für die Vorschau (16384x16384)"},
      {"1/0", 200, 8192, ""},  // full size is the texture's own, up to 8192 x 8192
      {"1/0?max=256", 200, 256, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = app.get(base + c.path);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      ASSERT_GE(r.body.size(), 24u);
      const auto* p = reinterpret_cast<const uint8_t*>(r.body.data());
      EXPECT_EQ((p[16] << 24) | (p[17] << 16) | (p[18] << 8) | p[19], c.side);
    } else {
      ASSERT_TRUE(r.json.is_object()) << r.body;
      EXPECT_EQ(r.json["error"], c.err);
    }
  }
  // Six at once, each inflating 128 MiB (a refusal is not cached): they queue
  // for the heavy-preview slots instead of holding six graphics segments.
  std::vector<std::future<int>> parallel;
  for (int i = 0; i < 6; ++i) {
    const std::string path = base + "0/0?max=" + std::to_string(7 + i);
    parallel.push_back(std::async(std::launch::async, [&app, path] { return app.get(path).status; }));
  }
  for (auto& p : parallel) EXPECT_EQ(p.get(), 422);
  EXPECT_LT(peakRSSMiB(app.pid()), kBoundMiB);
  // Full size decodes of 256 MiB each (not cached) run one at a time, also
  // where two previews would share the heavy slots.
  std::vector<std::future<int>> full;
  for (int i = 0; i < 3; ++i)
    full.push_back(std::async(std::launch::async, [&app, &base] { return app.get(base + "1/0").status; }));
  for (auto& p : full) EXPECT_EQ(p.get(), 200);
  EXPECT_LT(peakRSSMiB(app.pid()), kBoundMiB);
}

}  // namespace
}  // namespace vesk
