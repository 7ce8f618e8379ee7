// Mesh transfer encoding: byte layout of a parsed fixture, block sizes for
// several geometry shapes, bounds with NaN and signed zeros, padding of short
// attribute lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fixtures/fixture.h"
#include "formats/mesh.h"
#include "formats/ydd.h"

namespace vesk {
namespace {

namespace fx = fixture;

uint32_t u32At(const std::string& s, size_t off) {
  uint32_t v = 0;
  EXPECT_LE(off + 4, s.size());
  if (off + 4 <= s.size()) std::memcpy(&v, s.data() + off, 4);
  return v;
}
float f32At(const std::string& s, size_t off) {
  float v = 0;
  EXPECT_LE(off + 4, s.size());
  if (off + 4 <= s.size()) std::memcpy(&v, s.data() + off, 4);
  return v;
}
std::vector<float> floatsAt(const std::string& s, size_t off, size_t n) {
  std::vector<float> v;
  for (size_t k = 0; k < n; ++k) v.push_back(f32At(s, off + 4 * k));
  return v;
}

Geom makeGeom(size_t v, size_t i, int shader = 0) {
  Geom g;
  for (size_t k = 0; k < v * 3; ++k) g.Pos.push_back(float(k));
  g.Nrm.assign(v * 3, 1.0f);
  g.UV.assign(v * 2, 0.5f);
  for (size_t k = 0; k < i; ++k) g.Idx.push_back(uint32_t(k % (v ? v : 1)));
  g.Shader = shader;
  return g;
}

TEST(EncodeMesh, ParsedQuadFixtureByteForByte) {
  // A quad: 4 vertices, 2 triangles, values exact in half floats for the uvs.
  fx::GeomSpec g;
  g.positions = {-1, -2, 0, 1, -2, 0, 1, 2, 3, -1, 2, 3};
  g.normals = {0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0};
  g.uvs = {0, 0, 1, 0, 1, 1, 0, 0.5f};
  g.indices = {0, 1, 2, 0, 2, 3};
  g.shader = 3;
  fx::YddSpec y;
  y.drawables[0].lods[0]->at(0).geoms = {g};
  Resource r;
  ASSERT_EQ(parseResourceBytes(fx::buildYDD(y), false, r), "");
  std::vector<Drawable> ds;
  ASSERT_EQ(safe([&] { ds = parseYDD(r); }), "");
  ASSERT_EQ(ds.size(), 1u);

  const std::string m = encodeMesh(ds[0]);
  ASSERT_EQ(m.size(), kMeshHeaderSize + 164);  // 12 + 32*4 + 4*6
  EXPECT_EQ(m.substr(0, 4), "VKM1");
  EXPECT_EQ(u32At(m, kMeshCountAt), 1u);
  EXPECT_EQ(floatsAt(m, kMeshMinAt, 3), (std::vector<float>{-1, -2, 0}));
  EXPECT_EQ(floatsAt(m, kMeshMaxAt, 3), (std::vector<float>{1, 2, 3}));
  const size_t b = kMeshHeaderSize;
  EXPECT_EQ(u32At(m, b + 0), 4u);
  EXPECT_EQ(u32At(m, b + 4), 6u);
  EXPECT_EQ(u32At(m, b + 8), 3u);
  EXPECT_EQ(floatsAt(m, b + 12, 12), g.positions);
  EXPECT_EQ(floatsAt(m, b + 12 + 48, 12), g.normals);
  EXPECT_EQ(floatsAt(m, b + 12 + 96, 8), g.uvs);
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(u32At(m, b + 12 + 128 + 4 * k), g.indices[k]) << k;
}

TEST(EncodeMesh, BlockLayoutPerShape) {
  // Columns: case name, (vertices, indices) per geometry, expected total size.
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> geoms;
    size_t size;
  };
  const Case cases[] = {
      {"no geometry", {}, 32},
      {"quad", {{4, 6}}, 32 + 164},
      {"empty geometry", {{0, 0}}, 32 + 12},
      {"three geometries", {{4, 6}, {3, 3}, {10, 24}}, 32 + 164 + (12 + 96 + 12) + (12 + 320 + 96)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drawable d;
    int shader = 0;
    for (auto [v, i] : c.geoms) d.Geoms.push_back(makeGeom(v, i, shader++));
    const std::string m = encodeMesh(d);
    ASSERT_EQ(m.size(), c.size);
    EXPECT_EQ(u32At(m, kMeshCountAt), c.geoms.size());
    // Walk the blocks by their own headers: each must start where the last ended.
    size_t at = kMeshHeaderSize;
    for (size_t k = 0; k < c.geoms.size(); ++k) {
      EXPECT_EQ(u32At(m, at), c.geoms[k].first);
      EXPECT_EQ(u32At(m, at + 4), c.geoms[k].second);
      EXPECT_EQ(u32At(m, at + 8), k);
      at += meshBlockSize(u32At(m, at), u32At(m, at + 4));
    }
    EXPECT_EQ(at, m.size());
  }
}

TEST(EncodeMesh, Bounds) {
  const float big = std::numeric_limits<float>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Columns: case name, positions per geometry, expected min, expected max
  // (NaN expected where the column says NaN; signed zeros compared by sign).
  struct Case {
    const char* name;
    std::vector<std::vector<float>> geoms;
    std::array<float, 3> mn, mx;
  };
  const Case cases[] = {
      {"no vertices keeps start values", {}, {big, big, big}, {-big, -big, -big}},
      {"empty geometry keeps start values", {{}}, {big, big, big}, {-big, -big, -big}},
      {"over all geometries", {{1, 2, 3}, {-4, 5, -6}, {0, -1, 9}}, {-4, -1, -6}, {1, 5, 9}},
      {"NaN poisons only its component", {{1, nan, 3}, {2, 0, 4}}, {1, nan, 3}, {2, nan, 4}},
      {"signed zeros", {{0.0f, -0.0f, 0.0f}, {-0.0f, 0.0f, 0.0f}}, {-0.0f, -0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {"positions cut to whole vertices", {{1, 1, 1, 7, 7}}, {1, 1, 1}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drawable d;
    for (const auto& p : c.geoms) {
      Geom g;
      g.Pos = p;
      d.Geoms.push_back(g);
    }
    const std::string m = encodeMesh(d);
    for (int k = 0; k < 3; ++k) {
      const float gotMin = f32At(m, kMeshMinAt + 4 * k), gotMax = f32At(m, kMeshMaxAt + 4 * k);
      for (auto [got, want] : {std::pair{gotMin, c.mn[k]}, std::pair{gotMax, c.mx[k]}}) {
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << k;
        } else {
          EXPECT_EQ(got, want) << k;
          EXPECT_EQ(std::signbit(got), std::signbit(want)) << k;
        }
      }
    }
  }
}

TEST(EncodeMesh, ShortAttributeListsArePaddedToTheAnnouncedLength) {
  // A geometry whose normals and uvs are missing or short must still produce
  // a block of exactly 12 + 32V + 4I bytes, the gaps filled with zeros.
  Drawable d;
  Geom g = makeGeom(3, 3);
  g.Nrm = {0.25f};
  g.UV.clear();
  d.Geoms.push_back(g);
  d.Geoms.push_back(makeGeom(1, 0, 7));
  const std::string m = encodeMesh(d);
  ASSERT_EQ(m.size(), kMeshHeaderSize + meshBlockSize(3, 3) + meshBlockSize(1, 0));
  const size_t nrm = kMeshHeaderSize + 12 + 36;
  EXPECT_EQ(floatsAt(m, nrm, 9), (std::vector<float>{0.25f, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(floatsAt(m, nrm + 36, 6), (std::vector<float>(6, 0.0f)));
  EXPECT_EQ(u32At(m, nrm + 60), 0u);  // first index
  const size_t second = kMeshHeaderSize + meshBlockSize(3, 3);
  EXPECT_EQ(u32At(m, second + 8), 7u);
}

}  // namespace
}  // namespace vesk
