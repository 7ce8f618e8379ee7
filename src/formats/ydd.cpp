#include "formats/ydd.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vesk {

int elementSize(int type) {
  static constexpr int kSizes[16] = {0, 4, 4, 8, 4, 8, 12, 16, 4, 4, 4, 0, 0, 0, 0, 0};
  return type >= 0 && type < 16 ? kSizes[type] : 0;
}

int64_t Drawable::Tris() const {
  int64_t n = 0;
  for (const auto& g : Geoms) n += int64_t(g.Idx.size() / 3);
  return n;
}

int64_t Drawable::Verts() const {
  int64_t n = 0;
  for (const auto& g : Geoms) n += int64_t(g.Pos.size() / 3);
  return n;
}

float halfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t exp = (h >> 10) & 0x1F;
  uint32_t man = h & 0x3FF;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      // Subnormal: shift the mantissa up until its leading 1 is the implicit bit.
      int e = -1;
      do {
        man <<= 1;
        ++e;
      } while ((man & 0x400) == 0);
      man &= 0x3FF;
      bits = sign | (uint32_t(127 - 15 - e) << 23) | (man << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | (man << 13);
  } else {
    bits = sign | ((exp + 112) << 23) | (man << 13);
  }
  return std::bit_cast<float>(bits);
}

std::array<float, 3> unpackNormal1010(uint32_t v) {
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    int c = int((v >> (10 * i)) & 0x3FF);
    if (c >= 512) c -= 1024;
    float f = float(c) / 511.0f;
    out[i] = f < -1.0f ? -1.0f : f;
  }
  return out;
}

namespace {

inline uint16_t ld16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t ld32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline float ldf(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// Exponent rebias from half (15) to float (127), placed in the float's exponent field.
constexpr uint32_t kHalfToFloatRebias = uint32_t(127 - 15) << 23;

// halfToFloat for the values vertex data consists of: for a normal half
// (exponent 1..30) and for zero the conversion is pure bit operations and is
// inlined into the loops below; subnormals, infinities and NaN take
// halfToFloat. Gives the same bits as halfToFloat for every input.
inline float halfToFloatFast(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  const uint32_t magnitude = h & 0x7FFF;
  const uint32_t exp = magnitude >> 10;
  if (exp - 1 < 30) [[likely]]
    return std::bit_cast<float>(sign | ((magnitude << 13) + kHalfToFloatRebias));
  if (magnitude == 0) return std::bit_cast<float>(sign);
  return halfToFloat(h);
}

// Decodes one component of every vertex into dst (3 or 2 floats per vertex).
// Combinations outside the accepted table leave dst at 0.
void decodeComponent(const vertexComponent& c, const uint8_t* data, uint32_t count, int stride,
                     std::vector<float>& dst, int per) {
  const uint8_t* p = data + c.offset;
  float* out = dst.data();
  if (per == 3) {
    switch (c.typ) {
      case kElemHalf4:
        for (uint32_t k = 0; k < count; ++k, p += stride, out += 3)
          for (int i = 0; i < 3; ++i) out[i] = halfToFloatFast(ld16(p + 2 * i));
        return;
      case kElemFloat3:
      case kElemFloat4:
        for (uint32_t k = 0; k < count; ++k, p += stride, out += 3)
          for (int i = 0; i < 3; ++i) out[i] = ldf(p + 4 * i);
        return;
      case kElemPacked1010:
        if (c.semantic != kSemNormal) return;
        for (uint32_t k = 0; k < count; ++k, p += stride, out += 3) {
          auto n = unpackNormal1010(ld32(p));
          out[0] = n[0], out[1] = n[1], out[2] = n[2];
        }
        return;
      default:
        return;
    }
  }
  switch (c.typ) {
    case kElemHalf2:
      for (uint32_t k = 0; k < count; ++k, p += stride, out += 2)
        for (int i = 0; i < 2; ++i) out[i] = halfToFloatFast(ld16(p + 2 * i));
      return;
    case kElemFloat2:
      for (uint32_t k = 0; k < count; ++k, p += stride, out += 2)
        for (int i = 0; i < 2; ++i) out[i] = ldf(p + 4 * i);
      return;
    default:
      return;
  }
}

}  // namespace

namespace {

// Bytes of vertex and index data the geometries of one parse may refer to in
// total (see kMsgGeometryBudget).
class ParseBudget {
 public:
  explicit ParseBudget(const Resource& res) : total_(int64_t(res.Sys.size()) + int64_t(res.Gfx.size())) {}
  void charge(int64_t bytes) {
    used_ += bytes;
    if (used_ > total_) fail(kMsgGeometryBudget, (long long)used_, (long long)total_);
  }

 private:
  int64_t total_;
  int64_t used_ = 0;
};

// One geometry after every check but the index values: where its vertex and
// index data lie and how its vertices are laid out.
struct checkedGeometry {
  const uint8_t* vertices = nullptr;
  uint32_t count = 0;
  int stride = 0;
  vertexComponent comps[16];
  int ncomp = 0;
  const uint8_t* indices = nullptr;
  uint32_t nidx = 0;
};

// The checks of a geometry in the order the messages are defined; only the
// index values themselves are left to the caller. Decoding vertices cannot
// fail, so doing it after the index buffer checks changes no message.
checkedGeometry checkGeometry(const Resource& res, uint64_t ptr, ParseBudget& budget) {
  const uint64_t vb = res.u64(ptr + kGeomVertexBufAt);
  const uint64_t ib = res.u64(ptr + kGeomIndexBufAt);
  if (vb == 0 || ib == 0) fail("Geometrie ohne Puffer");

  checkedGeometry g;
  g.stride = res.u16(vb + kVbStrideAt);
  g.count = res.u32(vb + kVbCountAt);
  const uint64_t dataPtr = res.u64(vb + kVbDataAt);
  const uint64_t declPtr = res.u64(vb + kVbDeclAt);
  if (g.count == 0 || g.count > kMaxVertices || g.stride == 0 || g.stride > kMaxStride)
    fail("ungültiger Vertexpuffer (%u Vertices, Stride %d)", g.count, g.stride);

  const uint32_t mask = res.u32(declPtr + kDeclMaskAt);
  const uint64_t types = res.u64(declPtr + kDeclTypesAt);
  int offset = 0;
  for (int j = 0; j < 16; ++j) {
    if (!(mask & (1u << j))) continue;
    const int typ = int((types >> (4 * j)) & 0xF);
    const int size = elementSize(typ);
    if (size == 0) fail("unbekanntes Vertexformat %d", typ);
    g.comps[g.ncomp++] = {j, typ, offset};
    offset += size;
  }
  if (offset != g.stride)
    fail("Vertexdeklaration (%d Bytes) passt nicht zum Stride (%d)", offset, g.stride);
  const int64_t vertexBytes = int64_t(g.stride) * g.count;
  g.vertices = res.bytesAt(dataPtr, vertexBytes).data();

  g.nidx = res.u32(ib + kIbCountAt);
  const uint64_t idxPtr = res.u64(ib + kIbDataAt);
  if (g.nidx == 0 || g.nidx % 3 != 0 || g.nidx > kMaxIndices)
    fail("ungültiger Indexpuffer (%u Indizes)", g.nidx);
  g.indices = res.bytesAt(idxPtr, int64_t(g.nidx) * 2).data();
  budget.charge(vertexBytes + int64_t(g.nidx) * 2);
  return g;
}

Geom decodeGeometry(const Resource& res, uint64_t ptr, ParseBudget& budget) {
  const checkedGeometry c = checkGeometry(res, ptr, budget);
  Geom g;
  // Final sizes are known from the count: allocate once.
  g.Pos.assign(size_t(c.count) * 3, 0.0f);
  g.Nrm.assign(size_t(c.count) * 3, 0.0f);
  g.UV.assign(size_t(c.count) * 2, 0.0f);
  for (int i = 0; i < c.ncomp; ++i) {
    const auto& comp = c.comps[i];
    if (comp.semantic == kSemPosition && comp.typ != kElemPacked1010)
      decodeComponent(comp, c.vertices, c.count, c.stride, g.Pos, 3);
    else if (comp.semantic == kSemNormal)
      decodeComponent(comp, c.vertices, c.count, c.stride, g.Nrm, 3);
    else if (comp.semantic == kSemTexCoord0)
      decodeComponent(comp, c.vertices, c.count, c.stride, g.UV, 2);
  }
  g.Idx.reserve(c.nidx);
  for (uint32_t t = 0; t < c.nidx; t += 3) {
    const uint32_t a = ld16(c.indices + 2 * t);
    const uint32_t b = ld16(c.indices + 2 * t + 2);
    const uint32_t d = ld16(c.indices + 2 * t + 4);
    if (a >= c.count || b >= c.count || d >= c.count) fail("Index außerhalb der Vertices");
    if (a == b || b == d || a == d) continue;  // degenerate: drawn as nothing
    g.Idx.push_back(a);
    g.Idx.push_back(b);
    g.Idx.push_back(d);
  }
  return g;
}

// The statistics path of decodeGeometry: the same checks, the vertices only
// counted and the triangles counted as decodeGeometry would keep them. One
// pass over the indices without branches; an index out of range gives the
// same message as in decodeGeometry (which has no position in it).
void countGeometry(const Resource& res, uint64_t ptr, ParseBudget& budget, DrawableStats& d) {
  const checkedGeometry c = checkGeometry(res, ptr, budget);
  uint32_t highest = 0;
  int64_t kept = 0;
  for (uint32_t t = 0; t < c.nidx; t += 3) {
    const uint32_t a = ld16(c.indices + 2 * t);
    const uint32_t b = ld16(c.indices + 2 * t + 2);
    const uint32_t e = ld16(c.indices + 2 * t + 4);
    highest = std::max(highest, std::max(a, std::max(b, e)));
    kept += (a != b) & (b != e) & (a != e);
  }
  if (highest >= c.count) fail("Index außerhalb der Vertices");
  d.Tris += kept;
  d.Verts += c.count;
  d.Geoms++;
}

// The walk above the geometries is shared by both paths; these overloads are
// what differs.
void takeGeometry(Drawable& d, const Resource& res, uint64_t ptr, ParseBudget& budget) {
  d.Geoms.push_back(decodeGeometry(res, ptr, budget));
}
void takeGeometry(DrawableStats& d, const Resource& res, uint64_t ptr, ParseBudget& budget) {
  countGeometry(res, ptr, budget, d);
}
void setShader(Drawable& d, int shader) { d.Geoms.back().Shader = shader; }
void setShader(DrawableStats&, int) {}
size_t geometryCount(const Drawable& d) { return d.Geoms.size(); }
size_t geometryCount(const DrawableStats& d) { return size_t(d.Geoms); }

// Appends the geometries of the model at ptr to d.
template <class D>
void walkModel(D& d, const Resource& res, uint64_t ptr, ParseBudget& budget) {
  const uint64_t array = res.u64(ptr + kModelGeomArrayAt);
  const int count = res.u16(ptr + kModelGeomCountAt);
  const uint64_t shaderMap = res.u64(ptr + kModelShaderMapAt);
  if (count > kMaxGeometries) fail("zu viele Geometrien (%d)", count);
  for (int j = 0; j < count; ++j) {
    takeGeometry(d, res, res.u64(array + 8 * uint64_t(j)), budget);
    // Read even when the value is not kept: a mapping past its segment is an error.
    if (shaderMap != 0) setShader(d, res.u16(shaderMap + 2 * uint64_t(j)));
  }
}

template <class D>
D walkDrawable(const Resource& res, uint64_t ptr, ParseBudget& budget) {
  D d;
  for (int i = 0; i < 3; ++i) {
    d.BMin[i] = res.f32(ptr + kDrawBMinAt + 4 * i);
    d.BMax[i] = res.f32(ptr + kDrawBMaxAt + 4 * i);
  }
  for (int level = 0; level < 3; ++level) {
    const uint64_t list = res.u64(ptr + kDrawLodAt[level]);
    if (list == 0) continue;
    const uint64_t models = res.u64(list + kModelListArrayAt);
    const int count = res.u16(list + kModelListCountAt);
    if (models == 0 || count == 0) continue;
    for (int m = 0; m < count; ++m) walkModel(d, res, res.u64(models + 8 * uint64_t(m)), budget);
    if (geometryCount(d) != 0) {
      d.Lod = kLodNames[level];
      break;
    }
  }
  return d;
}

template <class D>
std::vector<D> walkYDD(const Resource& res) {
  const int count = res.u16(kSysBase + kDrawDictCountAt);
  if (count == 0 || count > kMaxDrawables) fail("unerwartete Anzahl Drawables (%d)", count);
  const uint64_t array = res.u64(kSysBase + kDrawDictArrayAt);
  ParseBudget budget(res);
  std::vector<D> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.push_back(walkDrawable<D>(res, res.u64(array + 8 * uint64_t(i)), budget));
  return out;
}

}  // namespace

Geom parseGeometry(const Resource& res, uint64_t ptr) {
  ParseBudget budget(res);
  return decodeGeometry(res, ptr, budget);
}

std::vector<Geom> parseModel(const Resource& res, uint64_t ptr) {
  ParseBudget budget(res);
  Drawable d;
  walkModel(d, res, ptr, budget);
  return std::move(d.Geoms);
}

Drawable parseDrawable(const Resource& res, uint64_t ptr) {
  ParseBudget budget(res);
  return walkDrawable<Drawable>(res, ptr, budget);
}

std::vector<Drawable> parseYDD(const Resource& res) { return walkYDD<Drawable>(res); }

std::vector<DrawableStats> statsYDD(const Resource& res) { return walkYDD<DrawableStats>(res); }

}  // namespace vesk
