// The preview routes on a large piece, cold (the response cache emptied before
// every request; the files themselves come from the page cache).
//
// The piece: one drawable of 60,000 vertices (one geometry, float positions and
// normals, half-float texture coordinates, a strip of 59,998 triangles) and one
// texture dictionary holding a 2048 x 2048 DXT5 texture with its full mip chain.
//
// BM_MeshRoute: GET /api/mesh/{id} through the route table (load, inflate,
//   parse, encode, cache store, reply body).
// BM_TexRoute/<max>: GET /api/tex/{id}/0/0?max=<max> (load, list, decode the
//   chosen level, PNG at the fastest level, cache store, reply body).
// BM_EncodeMesh: encodeMesh alone on the parsed drawable.
// BM_TexDecode/<max>, BM_TexPNG/<max>: the two halves of the texture route,
//   decoding the chosen level and encoding it as PNG at the fastest level.
// Counters: bytes (reply size).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/server.h"
#include "core/store.h"
#include "fixtures/fixture.h"
#include "formats/mesh.h"
#include "formats/png.h"
#include "formats/texture.h"
#include "formats/ydd.h"
#include "library/library.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace fx = fixture;

constexpr int kVertices = 60000;
constexpr int kTextureSide = 2048;

struct Piece {
  fs::path dir;
  std::shared_ptr<Store> store;
  std::unique_ptr<Server> srv;
  std::string id;

  Piece() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("vesk-bench-preview-" + std::to_string(rd()));
    const fs::path root = dir / "lib";
    fx::YddSpec y;
    auto& g = y.drawables[0].lods[0]->at(0).geoms[0];
    g.vertices = kVertices;
    fx::writeFile(pathText(root / "jbib_000_u.ydd"), fx::buildYDD(y));
    fx::YtdSpec t;
    t.textures = {{"diff", kTextureSide, kTextureSide, 0x35545844, -1, 7}};
    fx::writeFile(pathText(root / "jbib_diff_000_a_uni.ytd"), fx::buildYTD(t));
    store = Store::open(pathText(dir / "daten"));
    store->AddRoot(pathText(root));
    srv = std::make_unique<Server>(store);
    srv->lib->ScanRoot(pathText(root));
    id = srv->lib->Items().at(0)->id;
  }
  ~Piece() {
    srv.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  size_t get(const std::string& path, const httplib::Params& q = {}) {
    httplib::Request req;
    req.method = "GET";
    req.path = path;
    req.params = q;
    httplib::Response res;
    srv->router.dispatch(req, res);
    if (res.status != 200) throw std::runtime_error(res.body);
    return res.body.size();
  }
};

Piece& piece() {
  static Piece p;
  return p;
}

void BM_MeshRoute(benchmark::State& state) {
  Piece& p = piece();
  size_t bytes = 0;
  for (auto _ : state) {
    p.srv->cache->clear();
    bytes = p.get("/api/mesh/" + p.id);
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_MeshRoute)->Unit(benchmark::kMillisecond);

void BM_TexRoute(benchmark::State& state) {
  Piece& p = piece();
  size_t bytes = 0;
  for (auto _ : state) {
    p.srv->cache->clear();
    bytes = p.get("/api/tex/" + p.id + "/0/0", {{"max", std::to_string(state.range(0))}});
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_TexRoute)->Arg(1024)->Arg(256)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_EncodeMesh(benchmark::State& state) {
  Piece& p = piece();
  Resource r;
  std::vector<Drawable> ds;
  if (!loadResource(p.srv->lib->Items().at(0)->ydd->path, false, r).empty() ||
      !safe([&] { ds = parseYDD(r); }).empty())
    throw std::runtime_error("fixture");
  for (auto _ : state) benchmark::DoNotOptimize(encodeMesh(ds[0]));
}
BENCHMARK(BM_EncodeMesh)->Unit(benchmark::kMillisecond);

// The texture dictionary loaded with both segments and its first texture.
struct LoadedTexture {
  Resource r;
  TexInfo info;
  LoadedTexture() {
    std::vector<TexInfo> list;
    if (!loadResource(piece().srv->lib->Items().at(0)->tex.at(0).path, false, r).empty() ||
        !safe([&] { list = parseYTD(r); }).empty() || list.empty())
      throw std::runtime_error("fixture");
    info = list[0];
  }
};

void BM_TexDecode(benchmark::State& state) {
  LoadedTexture t;
  for (auto _ : state) benchmark::DoNotOptimize(decodeTexture(t.info, t.r, int(state.range(0))));
}
BENCHMARK(BM_TexDecode)->Arg(1024)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_TexPNG(benchmark::State& state) {
  LoadedTexture t;
  const DecodedTexture dec = decodeTexture(t.info, t.r, int(state.range(0)));
  std::vector<uint8_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(encodePNG(dec.img, true, out));
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_TexPNG)->Arg(1024)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
