// Drawable parser: decoded attributes per element type, detail level choice,
// triangles, limits, half floats and packed normals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fixtures/fixture.h"
#include "formats/ydd.h"

namespace vesk {
namespace {

namespace fx = fixture;

// The statistics path gives, per drawable, what the full parse's result says.
void expectStatsAgree(const Resource& r, const std::vector<Drawable>& ds) {
  std::vector<DrawableStats> st;
  // safe gives back the error text, empty on success. The ASSERT lines leave only this helper, so
  // a test that calls it through parseSpec keeps running after a mismatch.
  ASSERT_EQ(safe([&] { st = statsYDD(r); }), "");
  ASSERT_EQ(st.size(), ds.size());
  for (size_t i = 0; i < ds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(st[i].Tris, ds[i].Tris());
    EXPECT_EQ(st[i].Verts, ds[i].Verts());
    EXPECT_EQ(st[i].Geoms, int64_t(ds[i].Geoms.size()));
    EXPECT_EQ(st[i].Lod, ds[i].Lod);
    // Twelve bytes are the three floats of a corner. Comparing them as bytes tells -0 from 0 and
    // lets a NaN match itself, which == on floats would not.
    EXPECT_EQ(std::memcmp(st[i].BMin.data(), ds[i].BMin.data(), 12), 0);
    EXPECT_EQ(std::memcmp(st[i].BMax.data(), ds[i].BMax.data(), 12), 0);
  }
}

// Parses a built fixture; every fixture also checks the statistics path.
std::vector<Drawable> parseSpec(const fx::YddSpec& spec) {
  Resource r;
  const auto err = parseResourceBytes(fx::buildYDD(spec), false, r);
  // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a value.
  // After a parse error ds comes back empty, so callers have to check the size or use at().
  EXPECT_EQ(err, "");
  std::vector<Drawable> ds;
  EXPECT_EQ(safe([&] { ds = parseYDD(r); }), "");
  expectStatsAgree(r, ds);
  return ds;
}

// Swaps the geometry list of the first model in the first level for g alone. It relies on the
// default spec having that level and at least one model in it.
fx::YddSpec oneGeom(const fx::GeomSpec& g) {
  fx::YddSpec y;
  y.drawables[0].lods[0]->at(0).geoms = {g};
  return y;
}

float asHalf(float v) { return halfToFloat(fx::floatToHalf(v)); }

TEST(ParseYDD, DefaultFixtureRoundTrip) {
  fx::YddSpec y;
  y.drawables.push_back(fx::DrawableSpec{});
  y.drawables[0].bmin = {-1.5f, -2.5f, 0.25f};
  y.drawables[0].bmax = {1.5f, 2.5f, 3.0f};
  // Taken only after the push_back above, which may move the drawables and would leave an earlier
  // reference dangling.
  auto& g = y.drawables[0].lods[0]->at(0).geoms[0];
  g.vertices = 9;
  g.shader = 4;
  const auto ds = parseSpec(y);
  ASSERT_EQ(ds.size(), 2u);
  const Drawable& d = ds[0];
  EXPECT_EQ(d.Lod, "hoch");
  ASSERT_EQ(d.Geoms.size(), 1u);
  EXPECT_EQ(d.Verts(), 9);
  // The generated index list gives two triangles fewer than there are vertices: 9 give 7 here, and
  // 5 give 3 in the segment test below.
  EXPECT_EQ(d.Tris(), 7);
  EXPECT_EQ(d.BMin, (std::array<float, 3>{-1.5f, -2.5f, 0.25f}));
  EXPECT_EQ(d.BMax, (std::array<float, 3>{1.5f, 2.5f, 3.0f}));
  std::vector<float> pos, nrm, uv;
  fx::generatedAttributes(g, pos, nrm, uv);
  EXPECT_EQ(d.Geoms[0].Pos, pos);
  EXPECT_EQ(d.Geoms[0].Nrm, nrm);
  // The default declaration stores texture coordinates as half floats, so the expectation must
  // lose the same precision. Positions and normals are stored as full floats and are compared
  // unchanged.
  for (auto& v : uv) v = asHalf(v);
  EXPECT_EQ(d.Geoms[0].UV, uv);
  const auto idx = fx::generatedIndices(g);
  EXPECT_EQ(d.Geoms[0].Idx, std::vector<uint32_t>(idx.begin(), idx.end()));
  EXPECT_EQ(d.Geoms[0].Shader, 4);
}

TEST(ParseGeometry, ElementTypesPerSemantic) {
  // How an attribute arrives after parsing. zero does not mean an empty array: the parser still
  // delivers one entry per vertex component, filled with 0, when the semantic is absent or has a
  // type it does not decode for that semantic.
  enum Kind { exact, half, packed, zero };
  // columns: declaration, how position, normal and texture coordinate decode
  struct Case {
    // Pairs of semantic and element type; semantics 0, 3 and 6 are position, normal and texture
    // coordinate. Whether a type decodes depends on the semantic: type 5 is exact for texture
    // coordinates but leaves positions at zero, and type 10 is unpacked for normals only.
    std::vector<fx::Element> decl;
    Kind pos, nrm, uv;
  } cases[] = {
      {{{0, 6}, {3, 6}, {6, 1}}, exact, exact, half},
      {{{0, 3}, {3, 3}, {6, 5}}, half, half, exact},
      {{{0, 7}, {3, 10}, {6, 1}}, exact, packed, half},
      {{{0, 5}, {3, 1}, {6, 6}}, zero, zero, zero},
      {{{0, 10}, {3, 7}, {6, 3}}, zero, exact, zero},
      // Every skipped 4-byte type between the decoded ones must only take its room.
      {{{0, 6}, {1, 2}, {2, 4}, {3, 6}, {4, 8}, {5, 9}, {6, 1}, {7, 1}, {15, 7}}, exact, exact, half},
      {{{3, 6}, {6, 5}}, zero, exact, exact},
      {{{0, 3}}, half, zero, zero},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    fx::GeomSpec g;
    g.decl = c.decl;
    g.vertices = 6;
    g.positions = {0.1f, -0.2f, 0.3f, 1.5f, 2.25f, -3.75f, 100.f, 0.001f, -0.5f,
                   0.f, 0.f, 0.f, 7.f, 8.f, 9.f, -1.f, -2.f, -3.f};
    g.normals = {0.f, 0.f, 1.f, 0.6f, 0.8f, 0.f, -1.f, 0.f, 0.f,
                 0.577f, -0.577f, 0.577f, 0.f, -1.f, 0.f, 1.f, 0.f, 0.f};
    g.uvs = {0.f, 0.f, 1.f, 1.f, 0.5f, 0.25f, -1.f, 2.f, 0.333f, 0.667f, 0.1f, 0.9f};
    const auto ds = parseSpec(oneGeom(g));
    ASSERT_EQ(ds.size(), 1u);
    const Geom& got = ds[0].Geoms.at(0);
    auto expect = [](const std::vector<float>& src, Kind k) {
      std::vector<float> out(src.size());
      for (size_t j = 0; j < src.size(); ++j) {
        switch (k) {
          case exact: out[j] = src[j]; break;
          case half: out[j] = asHalf(src[j]); break;
          // The nearest step of a signed ten-bit field: 0.6 x 511 = 306.6 rounds to 307, which
          // reads back as about 0.60078.
          case packed: out[j] = float(std::lround(src[j] * 511.0f)) / 511.0f; break;
          case zero: out[j] = 0; break;
        }
      }
      return out;
    };
    EXPECT_EQ(got.Pos, expect(g.positions, c.pos));
    EXPECT_EQ(got.UV, expect(g.uvs, c.uv));
    const auto nrm = expect(g.normals, c.nrm);
    ASSERT_EQ(got.Nrm.size(), nrm.size());
    // Normals may differ by a few units in the last place, since the packed ones come out of a
    // division. Positions and texture coordinates above must match exactly.
    for (size_t j = 0; j < nrm.size(); ++j) EXPECT_FLOAT_EQ(got.Nrm[j], nrm[j]) << j;
  }
}

TEST(HalfToFloat, SpecialValues) {
  // columns: half bits, expected float
  struct Case {
    // One sign bit, five exponent bits with bias 15, ten mantissa bits. 0x3555 has exponent 13 and
    // mantissa 341, so it is (1 + 341/1024) / 4 = 0.333251953125. 0x0001 and 0x03FF are the
    // smallest and largest subnormals, 0x0400 the smallest normal value and 0x7BFF the largest
    // finite one.
    uint16_t h;
    float f;
  } cases[] = {
      {0x3C00, 1.0f},          {0x0001, std::ldexp(1.0f, -24)}, {0x7C00, INFINITY},
      {0xFC00, -INFINITY},     {0x0000, 0.0f},                  {0xC000, -2.0f},
      {0x7BFF, 65504.0f},      {0x0400, std::ldexp(1.0f, -14)}, {0x03FF, std::ldexp(1023.0f, -24)},
      {0x3555, 0.333251953125f}, {0x8001, -std::ldexp(1.0f, -24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    EXPECT_EQ(halfToFloat(c.h), c.f);
  }
  // -0 compares equal to 0, so the sign needs its own check. NaN equals nothing, not even itself,
  // which is why the two NaN patterns are not in the table.
  EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
  EXPECT_EQ(halfToFloat(0x8000), 0.0f);
  EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
  EXPECT_TRUE(std::isnan(halfToFloat(0xFC01)));
}

TEST(HalfToFloat, EveryValueRoundTripsThroughTheFixtureEncoder) {
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    const float f = halfToFloat(uint16_t(h));
    // NaN patterns, those with exponent 31 and a nonzero mantissa, are left out of the round trip.
    // The other patterns must come back bit for bit, including 0x8000 for -0.
    if (std::isnan(f)) continue;
    ASSERT_EQ(fx::floatToHalf(f), h) << std::hex << h;
  }
}

TEST(UnpackNormal, SignedTenBitFields) {
  // columns: packed word, expected x, y, z
  struct Case {
    // x lies in bits 0-9, y in 10-19 and z in 20-29, each in two's complement and divided by 511.
    // 0x3FF is therefore -1 and gives -1/511, and 0x3FE is -2. -512 would give slightly less than
    // -1 and is clamped.
    uint32_t v;
    float x, y, z;
  } cases[] = {
      {0x200 | (0x200 << 10) | (0x200u << 20), -1.0f, -1.0f, -1.0f},  // -512 raised to -1
      {0x1FF | (0x1FF << 10) | (0x1FFu << 20), 1.0f, 1.0f, 1.0f},
      {0, 0, 0, 0},
      {0xC0000000u, 0, 0, 0},  // bits 30-31 ignored
      {0x3FF, -1.0f / 511.0f, 0, 0},
      {(1u << 10) | (0x3FEu << 20), 0, 1.0f / 511.0f, -2.0f / 511.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    const auto n = unpackNormal1010(c.v);
    EXPECT_EQ(n[0], c.x);
    EXPECT_EQ(n[1], c.y);
    EXPECT_EQ(n[2], c.z);
  }
}

TEST(ParseDrawable, DetailLevelChoice) {
  using Lods = std::array<std::optional<std::vector<fx::ModelSpec>>, 3>;
  const std::vector<fx::ModelSpec> one{fx::ModelSpec{}};
  const std::vector<fx::ModelSpec> two{fx::ModelSpec{}, fx::ModelSpec{}};
  fx::ModelSpec empty;
  empty.geoms.clear();
  const std::vector<fx::ModelSpec> noGeoms{empty, empty};
  // columns: name, levels hoch/mittel/niedrig, expected Lod, expected geometry count
  struct Case {
    const char* name;
    // nullopt leaves the level out, while an empty vector writes a level whose model list has no
    // entries. The parser must treat both, and models without geometry, as a reason to try the
    // next level.
    Lods lods;
    std::string lod;
    size_t geoms;
  } cases[] = {
      {"hoch only", {one, std::nullopt, std::nullopt}, "hoch", 1},
      {"hoch wins over mittel", {one, two, std::nullopt}, "hoch", 1},
      {"hoch absent", {std::nullopt, two, std::nullopt}, "mittel", 2},
      {"hoch models without geometry", {noGeoms, one, std::nullopt}, "mittel", 1},
      {"hoch list with no models", {std::vector<fx::ModelSpec>{}, one, std::nullopt}, "mittel", 1},
      {"only niedrig", {std::nullopt, std::nullopt, two}, "niedrig", 2},
      {"no level", {std::nullopt, std::nullopt, std::nullopt}, "", 0},
      {"levels without geometry", {noGeoms, noGeoms, noGeoms}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::YddSpec y;
    y.drawables[0].lods = c.lods;
    const auto ds = parseSpec(y);
    ASSERT_EQ(ds.size(), 1u);
    // The first level that holds a geometry is taken alone, levels are not merged: one model in
    // hoch beside two in mittel gives 1 geometry, not 3. If no level has one, the drawable is
    // still listed, with an empty Lod.
    EXPECT_EQ(ds[0].Lod, c.lod);
    EXPECT_EQ(ds[0].Geoms.size(), c.geoms);
  }
}

TEST(ParseModel, GeometriesInOrderWithShaderMapping) {
  fx::YddSpec y;
  fx::ModelSpec a, b, unmapped;
  a.geoms.resize(2);
  a.geoms[0].shader = 3;
  a.geoms[0].vertices = 3;
  a.geoms[1].shader = 9;
  a.geoms[1].vertices = 4;
  b.geoms[0].shader = 1;
  b.geoms[0].vertices = 5;
  unmapped.shaderMapping = false;
  unmapped.geoms[0].shader = 7;  // not written: no mapping
  y.drawables[0].lods[0] = std::vector<fx::ModelSpec>{a, b, unmapped};
  const auto ds = parseSpec(y);
  ASSERT_EQ(ds[0].Geoms.size(), 4u);
  // The models are flattened in file order: both geometries of a, then b, then unmapped. Without a
  // mapping the shader falls back to 0, and the last geometry keeps the fixture's default of 8
  // vertices.
  const int shaders[] = {3, 9, 1, 0};
  const size_t verts[] = {3, 4, 5, 8};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ds[0].Geoms[i].Shader, shaders[i]);
    EXPECT_EQ(ds[0].Geoms[i].Pos.size(), verts[i] * 3);
  }
}

TEST(ParseGeometry, DegenerateTrianglesAreDropped) {
  // columns: indices, kept indices
  struct Case {
    std::vector<uint16_t> in;
    // Indices are read in threes and a triple that repeats an index is dropped whole. The fourth
    // case splits into (0,1,2), (2,2,3) and (3,1,0); the middle one goes and the others keep their
    // order, so Tris() is 2 although nine indices are stored.
    std::vector<uint32_t> kept;
  } cases[] = {
      {{0, 0, 1}, {}},
      {{0, 1, 0}, {}},
      {{1, 2, 2}, {}},
      {{0, 1, 2, 2, 2, 3, 3, 1, 0}, {0, 1, 2, 3, 1, 0}},
      {{2, 1, 0}, {2, 1, 0}},  // winding kept
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    fx::GeomSpec g;
    g.vertices = 4;
    g.indices = cases[i].in;
    const auto ds = parseSpec(oneGeom(g));
    EXPECT_EQ(ds[0].Geoms.at(0).Idx, cases[i].kept);
    EXPECT_EQ(ds[0].Tris(), int64_t(cases[i].kept.size() / 3));
  }
}

TEST(ParseYDD, UpperLimitsAreAccepted) {
  {
    fx::YddSpec y;
    y.drawables.resize(64);
    EXPECT_EQ(parseSpec(y).size(), 64u);
  }
  {
    fx::YddSpec y;
    fx::GeomSpec g;
    g.vertices = 3;
    g.indices = {0, 1, 2};
    y.drawables[0].lods[0]->at(0).geoms.assign(256, g);
    EXPECT_EQ(parseSpec(y).at(0).Geoms.size(), 256u);
  }
  {
    // Stride 256: all sixteen semantics as four floats.
    fx::GeomSpec g;
    g.decl.clear();
    for (int s = 0; s < 16; ++s) g.decl.push_back({s, 7});
    g.vertices = 3;
    const auto ds = parseSpec(oneGeom(g));
    EXPECT_EQ(ds.at(0).Verts(), 3);
  }
  {
    // 1,048,576 vertices and 3,145,728 indices.
    fx::GeomSpec g;
    // Texture coordinates as two half floats take 4 bytes per vertex, which keeps the vertex data
    // at 4 MiB despite the vertex count.
    g.decl = {{6, 1}};
    g.vertices = 0x100000;
    g.indices.resize(0x300000);
    // Triangle k uses k % 1000 plus 0, 1 and 2, so its corners always differ and none is dropped
    // as degenerate. The largest index is 999 + 2 = 1001, which fits 16 bits. 3,145,728 indices
    // thus give exactly 1,048,576 triangles.
    for (size_t i = 0; i < g.indices.size(); ++i) g.indices[i] = uint16_t(i % 3 + (i / 3) % 1000);
    const auto ds = parseSpec(oneGeom(g));
    EXPECT_EQ(ds.at(0).Verts(), 0x100000);
    EXPECT_EQ(ds.at(0).Tris(), 0x100000);
  }
}

TEST(ParseGeometry, VertexAndIndexDataInEitherSegment) {
  fx::GeomSpec g;
  g.dataInGfx = false;
  g.vertices = 5;
  const auto inSys = parseSpec(oneGeom(g));
  g.dataInGfx = true;
  const auto inGfx = parseSpec(oneGeom(g));
  EXPECT_EQ(inSys.at(0).Geoms.at(0).Pos, inGfx.at(0).Geoms.at(0).Pos);
  EXPECT_EQ(inSys.at(0).Geoms.at(0).Idx, inGfx.at(0).Geoms.at(0).Idx);
  // The comparisons above would also pass if both parses came back with equally wrong data, so the
  // triangle count is pinned down too.
  EXPECT_EQ(inSys.at(0).Tris(), 3);
}

// The statistics path must fail exactly where and how the full parse fails.
// Every byte of the structures (system segment) and of the index data is set
// to values that break pointers, counts and declarations in every way the
// walk checks; both parses must then give the same error text, and the same
// statistics when both succeed.
TEST(StatsYDD, AgreesWithTheFullParseOnEveryDamagedByte) {
  fx::YddSpec y;
  y.drawables.resize(2);
  // Taken after the resize, which may move the drawables. The layout built from here covers
  // several models, several geometries in one model, a second declaration, index data in both
  // segments and a drawable that has only its middle level.
  auto& models = *y.drawables[0].lods[0];
  models.push_back(fx::ModelSpec{});
  models[0].geoms[0].vertices = 5;
  models[0].geoms.push_back(fx::GeomSpec{});
  models[0].geoms[1].decl = {{0, 3}, {3, 10}, {6, 5}};
  models[0].geoms[1].dataInGfx = false;
  y.drawables[1].lods = {std::nullopt, std::vector<fx::ModelSpec>{fx::ModelSpec{}}, std::nullopt};
  Resource base;
  ASSERT_EQ(parseResourceBytes(fx::buildYDD(y), false, base), "");
  const fx::Segments seg = fx::layoutYDD(y);
  // columns: segment, first byte, end of the range
  struct Range {
    bool gfx;
    size_t from, to;
  };
  std::vector<Range> ranges = {{false, 0, base.Sys.size()}};
  // The top four bits of an address name the segment, 6 being graphics, and the low 28 bits are
  // the offset. Index data in the system segment is already covered by the first range. 36 bytes
  // hold the 18 two-byte indices of a default geometry with 8 vertices.
  for (uint64_t p : seg.at.indexData)
    if (p >> 28 == 6) ranges.push_back({true, size_t(p & 0x0FFFFFFF), size_t(p & 0x0FFFFFFF) + 36});
  const uint8_t values[] = {0x00, 0x01, 0x05, 0x06, 0x0B, 0x50, 0x60, 0x7F, 0xFF};
  size_t compared = 0, failed = 0;
  for (const auto& range : ranges) {
    for (size_t at = range.from; at < range.to; ++at) {
      for (uint8_t v : values) {
        // A fresh copy for each value keeps the damage to a single byte, so a reported position is
        // the whole cause. Values equal to the stored byte are skipped because they damage
        // nothing.
        Resource r = base;
        auto& bytes = range.gfx ? r.Gfx : r.Sys;
        if (bytes[at] == v) continue;
        bytes[at] = v;
        std::vector<Drawable> ds;
        std::vector<DrawableStats> st;
        const std::string full = safe([&] { ds = parseYDD(r); });
        const std::string stats = safe([&] { st = statsYDD(r); });
        ++compared;
        if (full != stats) {
          // Reports and moves on instead of ending the test, so one run shows all positions where
          // the two walks differ.
          ADD_FAILURE() << (range.gfx ? "gfx" : "sys") << " byte " << at << " = " << int(v) << ": full \"" << full
                        << "\", statistics \"" << stats << "\"";
          continue;
        }
        // Both walks failed with the same text, so there are no results to compare.
        if (!full.empty()) {
          ++failed;
          continue;
        }
        ASSERT_EQ(st.size(), ds.size());
        for (size_t i = 0; i < ds.size(); ++i) {
          EXPECT_EQ(st[i].Tris, ds[i].Tris());
          EXPECT_EQ(st[i].Verts, ds[i].Verts());
          EXPECT_EQ(st[i].Geoms, int64_t(ds[i].Geoms.size()));
          EXPECT_EQ(st[i].Lod, ds[i].Lod);
        }
      }
    }
  }
  // The sweep must have reached the errors, not only harmless bytes.
  EXPECT_GT(failed, compared / 10);
}

// Every shorter system or graphics segment of a drawable with two
// dictionary entries: the statistics walk stops with the full parse's text.
TEST(StatsYDD, AgreesWithTheFullParseOnEveryCutSegment) {
  fx::YddSpec y;
  y.drawables.resize(2);
  y.drawables[0].lods[0]->at(0).geoms.push_back(fx::GeomSpec{});
  Resource base;
  ASSERT_EQ(parseResourceBytes(fx::buildYDD(y), false, base), "");
  size_t failed = 0;
  for (bool gfx : {false, true}) {
    const size_t full = (gfx ? base.Gfx : base.Sys).size();
    for (size_t n = 0; n < full; ++n) {
      Resource r = base;
      (gfx ? r.Gfx : r.Sys).resize(n);
      // The full parse sets the expectation for each length. Where a cut still parses, want is
      // empty and the statistics must succeed as well.
      const std::string want = safe([&] { (void)parseYDD(r); });
      EXPECT_EQ(safe([&] { (void)statsYDD(r); }), want) << (gfx ? "gfx" : "sys") << " cut to " << n;
      failed += !want.empty();
    }
  }
  EXPECT_GT(failed, 0u);
}

TEST(ParseYDD, WorkIsBoundedByWhatTheFileHolds) {
  // One real geometry named by up to 256 geometry slots of its model: the
  // budget is both segments together, so the parse stops once the aliases
  // refer to more bytes than that.
  fx::YddSpec y;
  fx::Segments s = fx::layoutYDD(y);
  const uint64_t model = s.at.model[0];
  // The first 16-byte boundary at or behind the existing system data, as an address: a size of 100
  // gives offset 112. The slot array put there overwrites none of the structures.
  const uint64_t array = 0x50000000 + ((s.sys.size() + 15) & ~size_t(15));
  for (int j = 0; j < 256; ++j) s.put64(array + 8 * uint64_t(j), s.at.geometry[0]);
  s.put64(model + 8, array);
  s.put64(model + 32, 0);
  const int64_t per = 28 * 8 + 2 * 18;  // stride x vertices + 2 x indices
  // columns: geometry slots, expected error ("" = parses)
  for (int slots : {1, 2, 10, 256}) {
    SCOPED_TRACE(slots);
    // Only the slot count changes between rounds; the array always holds 256 pointers to the same
    // geometry.
    s.put16(model + 16, uint16_t(slots));
    Resource r;
    ASSERT_EQ(parseResourceBytes(fx::packRSC7(s), false, r), "");
    // Measured on the parsed resource, since the budget compares against the segment sizes as
    // loaded, not as laid out in s.
    const int64_t total = int64_t(r.Sys.size() + r.Gfx.size());
    std::string want;
    if (per * slots > total) {
      char buf[200];
      // Geometries are charged one by one, and the message names the sum that first exceeds the
      // budget. With per = 260 and a total of 8192, 31 geometries use 8060 and still fit; the 32nd
      // brings the sum to 8320, which is reported.
      const int64_t used = per * (total / per + 1);
      std::snprintf(buf, sizeof buf, kMsgGeometryBudget, (long long)used, (long long)total);
      want = buf;
    }
    std::vector<Drawable> ds;
    EXPECT_EQ(safe([&] { ds = parseYDD(r); }), want);
    EXPECT_EQ(safe([&] { (void)statsYDD(r); }), want);
    if (want.empty()) {
      // An alias counts as a geometry of its own, so one stored geometry appears once per slot.
      EXPECT_EQ(ds.at(0).Geoms.size(), size_t(slots));
    }
  }
}

}  // namespace
}  // namespace vesk
