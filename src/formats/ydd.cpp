#include "formats/ydd.h"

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

Geom parseGeometry(const Resource& res, uint64_t ptr) {
  const uint64_t vb = res.u64(ptr + kGeomVertexBufAt);
  const uint64_t ib = res.u64(ptr + kGeomIndexBufAt);
  if (vb == 0 || ib == 0) fail("Geometrie ohne Puffer");

  const int stride = res.u16(vb + kVbStrideAt);
  const uint32_t count = res.u32(vb + kVbCountAt);
  const uint64_t dataPtr = res.u64(vb + kVbDataAt);
  const uint64_t declPtr = res.u64(vb + kVbDeclAt);
  if (count == 0 || count > kMaxVertices || stride == 0 || stride > kMaxStride)
    fail("ungültiger Vertexpuffer (%u Vertices, Stride %d)", count, stride);

  const uint32_t mask = res.u32(declPtr + kDeclMaskAt);
  const uint64_t types = res.u64(declPtr + kDeclTypesAt);
  vertexComponent comps[16];
  int ncomp = 0, offset = 0;
  for (int j = 0; j < 16; ++j) {
    if (!(mask & (1u << j))) continue;
    const int typ = int((types >> (4 * j)) & 0xF);
    const int size = elementSize(typ);
    if (size == 0) fail("unbekanntes Vertexformat %d", typ);
    comps[ncomp++] = {j, typ, offset};
    offset += size;
  }
  if (offset != stride) fail("Vertexdeklaration (%d Bytes) passt nicht zum Stride (%d)", offset, stride);

  const auto data = res.bytesAt(dataPtr, int64_t(stride) * count);
  Geom g;
  // Final sizes are known from the count: allocate once.
  g.Pos.assign(size_t(count) * 3, 0.0f);
  g.Nrm.assign(size_t(count) * 3, 0.0f);
  g.UV.assign(size_t(count) * 2, 0.0f);
  for (int i = 0; i < ncomp; ++i) {
    const auto& c = comps[i];
    if (c.semantic == kSemPosition && c.typ != kElemPacked1010)
      decodeComponent(c, data.data(), count, stride, g.Pos, 3);
    else if (c.semantic == kSemNormal)
      decodeComponent(c, data.data(), count, stride, g.Nrm, 3);
    else if (c.semantic == kSemTexCoord0)
      decodeComponent(c, data.data(), count, stride, g.UV, 2);
  }

  const uint32_t nidx = res.u32(ib + kIbCountAt);
  const uint64_t idxPtr = res.u64(ib + kIbDataAt);
  if (nidx == 0 || nidx % 3 != 0 || nidx > kMaxIndices) fail("ungültiger Indexpuffer (%u Indizes)", nidx);
  const auto idx = res.bytesAt(idxPtr, int64_t(nidx) * 2);
  g.Idx.reserve(nidx);
  for (uint32_t t = 0; t < nidx; t += 3) {
    const uint32_t a = ld16(idx.data() + 2 * t);
    const uint32_t b = ld16(idx.data() + 2 * t + 2);
    const uint32_t c = ld16(idx.data() + 2 * t + 4);
    if (a >= count || b >= count || c >= count) fail("Index außerhalb der Vertices");
    if (a == b || b == c || a == c) continue;  // degenerate: drawn as nothing
    g.Idx.push_back(a);
    g.Idx.push_back(b);
    g.Idx.push_back(c);
  }
  return g;
}

std::vector<Geom> parseModel(const Resource& res, uint64_t ptr) {
  const uint64_t array = res.u64(ptr + kModelGeomArrayAt);
  const int count = res.u16(ptr + kModelGeomCountAt);
  const uint64_t shaderMap = res.u64(ptr + kModelShaderMapAt);
  if (count > kMaxGeometries) fail("zu viele Geometrien (%d)", count);
  std::vector<Geom> out;
  out.reserve(count);
  for (int j = 0; j < count; ++j) {
    Geom g = parseGeometry(res, res.u64(array + 8 * uint64_t(j)));
    if (shaderMap != 0) g.Shader = res.u16(shaderMap + 2 * uint64_t(j));
    out.push_back(std::move(g));
  }
  return out;
}

Drawable parseDrawable(const Resource& res, uint64_t ptr) {
  Drawable d;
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
    for (int m = 0; m < count; ++m) {
      auto geoms = parseModel(res, res.u64(models + 8 * uint64_t(m)));
      for (auto& g : geoms) d.Geoms.push_back(std::move(g));
    }
    if (!d.Geoms.empty()) {
      d.Lod = kLodNames[level];
      break;
    }
  }
  return d;
}

std::vector<Drawable> parseYDD(const Resource& res) {
  const int count = res.u16(kSysBase + kDrawDictCountAt);
  if (count == 0 || count > kMaxDrawables) fail("unerwartete Anzahl Drawables (%d)", count);
  const uint64_t array = res.u64(kSysBase + kDrawDictArrayAt);
  std::vector<Drawable> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.push_back(parseDrawable(res, res.u64(array + 8 * uint64_t(i))));
  return out;
}

}  // namespace vesk
