/*
 * Packs a drawable's geometries into one binary string. The geometry list is walked three times:
 * to sum the block sizes, to find the bounds, and to write. Size and bounds come first because the
 * buffer never grows and the header precedes the blocks. The summed size must therefore match
 * exactly what the last pass writes.
 */
#include "formats/mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vesk {
namespace {

// Little-endian appender over a buffer allocated once at the final size.
class MeshWriter {
 public:
  explicit MeshWriter(size_t size) : out_(size, '\0') {}

  // Does no capacity check; the caller must have counted these n bytes in the constructor's size.
  void bytes(const void* p, size_t n) {
    std::memcpy(out_.data() + at_, p, n);
    at_ += n;
  }
  void u32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = byteswap32(v);
    bytes(&v, sizeof v);
  }
  void f32(float f) { u32(std::bit_cast<uint32_t>(f)); }

  // n values of src, then zeros up to want values: copied in one block on
  // little-endian hosts.
  template <class T>
  void array(const std::vector<T>& src, size_t want) {
    static_assert(sizeof(T) == 4);
    const size_t n = std::min(src.size(), want);
    if constexpr (std::endian::native == std::endian::little) {
      // An empty vector may return a null data(), which memcpy must not get even for zero bytes.
      if (n) bytes(src.data(), n * 4);
    } else {
      for (size_t k = 0; k < n; ++k) u32(std::bit_cast<uint32_t>(src[k]));
    }
    // With want = 6 and 3 values present, 12 bytes are copied and 12 skipped.
    at_ += (want - n) * 4;  // already zero
  }

  std::string take() { return std::move(out_); }

 private:
  static uint32_t byteswap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  std::string out_;
  size_t at_ = 0;
};

// IEEE minimum / maximum as the viewer expects them: NaN wins, and -0 is
// below +0.
float ieeeMin(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<float>::quiet_NaN();
  // -0 and +0 compare equal, so only the sign bit can order them.
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return b < a ? b : a;
}
float ieeeMax(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<float>::quiet_NaN();
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return b > a ? b : a;
}

}  // namespace

std::string encodeMesh(const Drawable& d) {
  size_t total = kMeshHeaderSize;
  // Integer division drops an incomplete trailing vertex: 10 floats give 3 vertices, and the write
  // loop cuts to 9.
  for (const Geom& g : d.Geoms) total += meshBlockSize(g.Pos.size() / 3, g.Idx.size());

  float mn[3] = {kMeshBoundStart, kMeshBoundStart, kMeshBoundStart};
  float mx[3] = {-kMeshBoundStart, -kMeshBoundStart, -kMeshBoundStart};
  for (const Geom& g : d.Geoms) {
    const size_t v = g.Pos.size() / 3;
    for (size_t k = 0; k < v; ++k)
      for (int c = 0; c < 3; ++c) {
        const float p = g.Pos[k * 3 + c];
        // Once a NaN enters a bound, it stays there.
        mn[c] = ieeeMin(mn[c], p);
        mx[c] = ieeeMax(mx[c], p);
      }
  }

  MeshWriter w(total);
  w.bytes(kMeshMagic, sizeof kMeshMagic);
  w.u32(uint32_t(d.Geoms.size()));
  for (float f : mn) w.f32(f);
  for (float f : mx) w.f32(f);
  for (const Geom& g : d.Geoms) {
    const size_t v = g.Pos.size() / 3;
    w.u32(uint32_t(v));
    w.u32(uint32_t(g.Idx.size()));
    w.u32(uint32_t(g.Shader));
    w.array(g.Pos, v * 3);
    w.array(g.Nrm, v * 3);
    w.array(g.UV, v * 2);
    w.array(g.Idx, g.Idx.size());
  }
  return w.take();
}

}  // namespace vesk
