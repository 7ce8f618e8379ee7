// Container inflate (zlib vs libdeflate) and inflate + parse throughput of a
// large drawable dictionary and a large texture dictionary built by the fixture.
// Throughput is reported over the inflated bytes (both segments).
#include <benchmark/benchmark.h>

#include "fixtures/fixture.h"
#include "formats/rage.h"
#include "formats/texture.h"
#include "formats/ydd.h"
#include "formats/ytd.h"

namespace {

namespace fx = vesk::fixture;
using vesk::InflateEngine;

// About 40 MB inflated: four drawables of four 60,000-vertex geometries each,
// with position, normal, packed normal-like extras and two UV sets, as clothing has.
const std::vector<uint8_t>& largeYDD() {
  // Built on the first call and shared by every later one. The benchmarks call this before their
  // timed loops, so building the file is not measured.
  static const std::vector<uint8_t> file = [] {
    fx::YddSpec y;
    y.drawables.assign(4, fx::DrawableSpec{});
    for (auto& d : y.drawables) {
      fx::GeomSpec g;
      g.vertices = 60000;
      g.decl = {{0, 6}, {1, 8}, {3, 6}, {6, 1}, {7, 1}, {14, 7}};
      // Two models of two geometries make the four per drawable; over four drawables that is 16 x
      // 60,000 = 960,000 vertices. Only the first level of detail is replaced.
      d.lods[0] = std::vector<fx::ModelSpec>{fx::ModelSpec{{g, g}}, fx::ModelSpec{{g, g}}};
    }
    return fx::buildYDD(y);
  }();
  return file;
}

// A 2048 x 2048 DXT5 texture with its full chain plus a 1024 x 1024 DXT1 one.
const std::vector<uint8_t>& largeYTD() {
  static const std::vector<uint8_t> file = [] {
    fx::YtdSpec y;
    // DXT5 takes one byte per pixel and DXT1 half a byte, so the top levels alone hold 4 MiB and
    // 0.5 MiB; the smaller levels add about a third.
    y.textures = {{"stoff", 2048, 2048, vesk::kFmtDXT5, -1, 1, true}, {"maske", 1024, 1024, vesk::kFmtDXT1, -1, 2, true}};
    return fx::buildYTD(y);
  }();
  return file;
}

// Inflates the file once more just to learn its size; callers do this after their timed loop. A
// file that fails to parse counts as 0 bytes, which makes the reported rate zero.
int64_t inflatedSize(const std::vector<uint8_t>& file) {
  vesk::Resource r;
  if (!vesk::parseResourceBytes(file, false, r).empty()) return 0;
  return int64_t(r.Sys.size() + r.Gfx.size());
}

void inflate(benchmark::State& state, const std::vector<uint8_t>& file, InflateEngine engine, bool sysOnly) {
  int64_t bytes = 0;
  for (auto _ : state) {
    // A fresh resource per pass keeps the allocation of the output buffers in the measured time,
    // for both engines alike.
    vesk::Resource r;
    const auto err = vesk::parseResourceBytesWith(engine, file, sysOnly, r);
    if (!err.empty()) state.SkipWithError(err.c_str());
    // Adds up what the resource really holds after each pass, so the rate of a sysOnly run rests
    // on its own output and not on the full file's size.
    bytes += int64_t(r.Sys.size() + r.Gfx.size());
    benchmark::DoNotOptimize(r.Sys.data());
  }
  state.SetBytesProcessed(bytes);
  state.counters["file_MB"] = double(file.size()) / 1e6;
}

void BM_InflateYDD_zlib(benchmark::State& s) { inflate(s, largeYDD(), InflateEngine::zlib, false); }
void BM_InflateYDD_libdeflate(benchmark::State& s) { inflate(s, largeYDD(), InflateEngine::libdeflate, false); }
void BM_InflateYTD_zlib(benchmark::State& s) { inflate(s, largeYTD(), InflateEngine::zlib, false); }
void BM_InflateYTD_libdeflate(benchmark::State& s) { inflate(s, largeYTD(), InflateEngine::libdeflate, false); }
// Uses zlib like BM_InflateYTD_zlib, so the two differ only in the sysOnly flag.
void BM_InflateYTD_sysOnly(benchmark::State& s) { inflate(s, largeYTD(), InflateEngine::zlib, true); }

void BM_InflateParseYDD(benchmark::State& state) {
  const auto& file = largeYDD();
  for (auto _ : state) {
    vesk::Resource r;
    if (auto err = vesk::parseResourceBytes(file, false, r); !err.empty()) state.SkipWithError(err.c_str());
    std::vector<vesk::Drawable> ds;
    // The parser runs inside safe, which hands back a failure as a string like the inflate step
    // does. The vector is declared outside the lambda so that the result is still there for
    // DoNotOptimize.
    if (auto err = vesk::safe([&] { ds = vesk::parseYDD(r); }); !err.empty()) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(ds.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * inflatedSize(file));
  state.counters["file_MB"] = double(file.size()) / 1e6;
}

void BM_ParseYDDOnly(benchmark::State& state) {
  vesk::Resource r;
  // Inflated once before the loop and reused by every pass, so only parsing is timed. Set against
  // BM_InflateParseYDD, which counts the same bytes, this shows the share of inflating.
  vesk::parseResourceBytes(largeYDD(), false, r);
  for (auto _ : state) {
    std::vector<vesk::Drawable> ds;
    if (auto err = vesk::safe([&] { ds = vesk::parseYDD(r); }); !err.empty()) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(ds.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.Sys.size() + r.Gfx.size()));
}

void BM_ListAndDecodeYTD(benchmark::State& state) {
  const auto& file = largeYTD();
  const int max = int(state.range(0));
  for (auto _ : state) {
    vesk::Resource r;
    if (auto err = vesk::parseResourceBytes(file, false, r); !err.empty()) state.SkipWithError(err.c_str());
    std::vector<vesk::TexInfo> list;
    vesk::DecodedTexture dec;
    const auto err = vesk::safe([&] {
      list = vesk::parseYTD(r);
      // Only the first listed texture is decoded; at(0) throws on an empty list instead of reading
      // past its end.
      dec = vesk::decodeTexture(list.at(0), r, max);
    });
    if (!err.empty()) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(dec.img.pix.data());
  }
  // Counts the whole inflated file although one texture is decoded, so this rate is not comparable
  // with a pure decoding rate per RGBA byte.
  state.SetBytesProcessed(int64_t(state.iterations()) * inflatedSize(file));
}

BENCHMARK(BM_InflateYDD_zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateYDD_libdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateYTD_zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateYTD_libdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateYTD_sysOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateParseYDD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseYDDOnly)->Unit(benchmark::kMillisecond);
// The two arguments reach decodeTexture as max; inflating and listing cost the same in both runs,
// so the difference in time comes from the decoding.
BENCHMARK(BM_ListAndDecodeYTD)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
