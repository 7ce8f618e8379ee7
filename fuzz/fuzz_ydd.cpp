// libFuzzer target: container + drawable dictionary parsing.
#include "fuzz/fuzz_input.h"
#include "formats/ydd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto res = vesk::fuzz::loadInput(data, size, false);
  if (!res) return 0;
  std::vector<vesk::Drawable> ds;
  const auto err = vesk::safe([&] { ds = vesk::parseYDD(*res); });
  // The scanner's statistics walk must refuse exactly what the full parse
  // refuses, with the same text, and count what it decodes.
  std::vector<vesk::DrawableStats> st;
  if (vesk::safe([&] { st = vesk::statsYDD(*res); }) != err) std::abort();
  if (err.empty()) {
    if (st.size() != ds.size()) std::abort();
    for (size_t i = 0; i < ds.size(); ++i)
      if (st[i].Tris != ds[i].Tris() || st[i].Verts != ds[i].Verts() ||
          st[i].Geoms != int64_t(ds[i].Geoms.size()) || st[i].Lod != ds[i].Lod)
        std::abort();
  }
  if (err.empty()) {
    // Results a caller relies on: every index refers to an existing vertex.
    for (const auto& d : ds)
      for (const auto& g : d.Geoms) {
        const size_t verts = g.Pos.size() / 3;
        if (g.Nrm.size() != verts * 3 || g.UV.size() != verts * 2 || g.Idx.size() % 3) std::abort();
        for (uint32_t i : g.Idx)
          if (i >= verts) std::abort();
      }
  } else if (err.starts_with("Parserfehler")) {
    // Only deliberate aborts may end a parse; anything else is a bug.
    std::abort();
  }
  return 0;
}
