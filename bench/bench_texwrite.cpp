// Texture write-back of a 2048 x 2048 DXT5 texture with its full mip chain,
// step by step as the write route runs it: decoding the uploaded PNG, making
// the mip levels, encoding them, recompressing the container and the
// verification that parses and decodes the new file; and patchYTD as a whole.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdint>
#include <vector>

#include "fixtures/fixture.h"
#include "formats/image.h"
#include "formats/png.h"
#include "formats/rage.h"
#include "formats/texencode.h"
#include "formats/texwrite.h"
#include "formats/ytd.h"

namespace vesk {
namespace {

constexpr int kSide = 2048;

// Something like a painted clothing texture: smooth ramps, a little noise.
Image paintedLike(int w, int h) {
  Image img(w, h);
  uint32_t seed = 11;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(x * 255 / (w - 1) / 2 + (seed >> 28));
      p[1] = uint8_t(y * 255 / (h - 1) / 2 + ((seed >> 24) & 15));
      p[2] = uint8_t((x ^ y) & 0x7F);
      p[3] = uint8_t(x < w / 2 ? 255 : 160);
    }
  return img;
}

struct Setup {
  std::vector<uint8_t> file;
  std::vector<uint8_t> png;
  Image img;
  Setup() {
    fixture::YtdSpec spec;
    spec.textures = {fixture::TextureSpec{"jbib_diff_000_a", kSide, kSide, kFmtDXT5, -1, 1, true}};
    file = fixture::buildYTD(spec);
    img = paintedLike(kSide, kSide);
    encodePNG(img, false, png);
  }
};

const Setup& setup() {
  static Setup s;
  return s;
}

void BM_DecodePNG(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    Image img;
    decodePNG(s.png.data(), s.png.size(), img);
    benchmark::DoNotOptimize(img.pix.data());
  }
}
BENCHMARK(BM_DecodePNG)->Unit(benchmark::kMillisecond);

void BM_MipChain(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    Image cur = s.img;
    while (cur.w > 1 || cur.h > 1) cur = downMip(cur);
    benchmark::DoNotOptimize(cur.pix.data());
  }
}
BENCHMARK(BM_MipChain)->Unit(benchmark::kMillisecond);

void BM_EncodeChain(benchmark::State& state) {
  const Setup& s = setup();
  // The levels made once, so this times the block encoder alone.
  std::vector<Image> levels{s.img};
  while (levels.back().w > 1 || levels.back().h > 1) levels.push_back(downMip(levels.back()));
  std::vector<uint8_t> out(size_t(levelSize(kFmtDXT5, kSide, kSide, 0)));
  for (auto _ : state) {
    for (size_t l = 0; l < levels.size(); ++l)
      encodeLevel(levels[l], kFmtDXT5, std::span(out).first(size_t(levelSize(kFmtDXT5, kSide, kSide, int(l)))));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeChain)->Unit(benchmark::kMillisecond);

void BM_Recompress(benchmark::State& state) {
  const Setup& s = setup();
  Resource res;
  parseResourceBytes(s.file, false, res);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    packContainer(std::span(s.file).first(kRsc7HeaderSize), res, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MiB"] = double(res.Sys.size() + res.Gfx.size()) / (1 << 20);
}
BENCHMARK(BM_Recompress)->Unit(benchmark::kMillisecond);

// The same body at other libdeflate levels, for comparison with the
// strongest one the write-back uses (size in MiB as a counter).
void BM_RecompressAtLevel(benchmark::State& state) {
  const Setup& s = setup();
  Resource res;
  parseResourceBytes(s.file, false, res);
  std::vector<uint8_t> body(res.Sys.begin(), res.Sys.end());
  body.insert(body.end(), res.Gfx.begin(), res.Gfx.end());
  libdeflate_compressor* z = libdeflate_alloc_compressor(int(state.range(0)));
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(z, body.size()));
  size_t n = 0;
  for (auto _ : state) n = libdeflate_deflate_compress(z, body.data(), body.size(), out.data(), out.size());
  libdeflate_free_compressor(z);
  state.counters["outMiB"] = double(n) / (1 << 20);
}
BENCHMARK(BM_RecompressAtLevel)->Arg(6)->Arg(9)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_Verify(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<uint8_t> patched;
  patchYTD(s.file, 0, s.img, patched);
  for (auto _ : state) benchmark::DoNotOptimize(verifyPatch(patched, 0, s.img));
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);

void BM_PatchYTDWhole(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    Image img;
    decodePNG(s.png.data(), s.png.size(), img);
    std::vector<uint8_t> out;
    if (!patchYTD(s.file, 0, img, out).empty()) state.SkipWithError("patchYTD failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PatchYTDWhole)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
