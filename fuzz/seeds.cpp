// fuzz_seeds OUTDIR: writes starting inputs for the fuzz targets into OUTDIR/ydd
// and OUTDIR/ytd, both as whole containers and as uncompressed segments.
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures/fixture.h"

namespace fx = vesk::fixture;

namespace {

// Puts the system segment's length first, in host byte order, as loadInput reads it back. The
// graphics segment needs no length because it is whatever remains: 16 system and 8 graphics bytes
// give 28 bytes, starting with the value 16.
std::vector<uint8_t> rawSegments(const fx::Segments& s) {
  std::vector<uint8_t> out(4);
  const uint32_t n = uint32_t(s.sys.size());
  std::memcpy(out.data(), &n, 4);
  out.insert(out.end(), s.sys.begin(), s.sys.end());
  out.insert(out.end(), s.gfx.begin(), s.gfx.end());
  return out;
}

// writeFile returns an empty string on success. If the container fails, the raw twin is not
// attempted.
bool write(const std::string& dir, const std::string& name, const fx::Segments& s) {
  return fx::writeFile(dir + "/" + name + ".rsc7", fx::packRSC7(s)).empty() &&
         fx::writeFile(dir + "/" + name + ".raw", rawSegments(s)).empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: fuzz_seeds ZIELORDNER\n");
    return 2;
  }
  const std::string out = argv[1];
  bool ok = true;
  // Drawables: small geometries so the inputs stay short.
  const std::vector<std::vector<fx::Element>> decls = {
      fx::defaultDecl(), {{0, 3}, {3, 10}, {6, 5}}, {{0, 7}, {1, 2}, {3, 3}, {6, 1}, {9, 8}}};
  for (size_t i = 0; i < decls.size(); ++i) {
    fx::YddSpec y;
    auto& g = y.drawables[0].lods[0]->at(0).geoms[0];
    g.decl = decls[i];
    g.vertices = 4;
    if (i == 1) y.drawables[0].lods = {std::nullopt, std::vector<fx::ModelSpec>{fx::ModelSpec{}}, std::nullopt};
    // Growing the vector can move its elements, so g must not be used after this.
    if (i == 2) y.drawables.push_back(fx::DrawableSpec{});
    // The call stands right of &=, so one failed write does not stop later seeds, yet ok stays
    // false.
    ok &= write(out + "/ydd", "ydd" + std::to_string(i), fx::layoutYDD(y));
  }
  // Textures: every format, tiny chains.
  const uint32_t formats[] = {21, 22, 25, 28, 32, 50, 0x31545844, 0x33545844, 0x35545844,
                              0x31495441, 0x32495441, 0x00374342, 0x20374342};
  for (uint32_t f : formats) {
    fx::YtdSpec y;
    // 8 x 4 is two blocks wide and one high in the 4 x 4 block formats.
    y.textures[0] = {"t", 8, 4, f, -1, f};
    ok &= write(out + "/ytd", "ytd" + std::to_string(f), fx::layoutYTD(y));
  }
  if (!ok) {
    std::fprintf(stderr, "Fehler beim Schreiben nach %s\n", out.c_str());
    return 1;
  }
  return 0;
}
