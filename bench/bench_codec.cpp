// Throughput of the texture codecs: level decoding per format, the DXT1/DXT5
// block encoder, the mip filter and PNG encoding of a decoded preview.
// Bytes per second count the RGBA output (decode) or RGBA input (encode).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "formats/image.h"
#include "formats/png.h"
#include "formats/texdecode.h"
#include "formats/texencode.h"
#include "formats/ytd.h"

namespace vesk {
namespace {

// Edge length of every image measured here. It is divisible by 4, so the 4 x 4 block formats have
// no partial blocks at the borders, and one RGBA image is 4 MiB.
constexpr int kSide = 1024;

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned values. The top
    // byte is taken because the low bits of such a generator repeat after short periods. A fixed
    // seed gives the same bytes in every run, so results stay comparable.
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return out;
}

// Something like a clothing texture: smooth ramps with a little noise.
Image textureLike(int w, int h) {
  // Both sides must be at least 2, since the ramps divide by w - 1 and h - 1.
  Image img(w, h);
  const auto noise = randomBytes(img.pix.size(), 5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      const uint8_t* n = noise.data() + (size_t(y) * w + x) * 4;
      // The ramp ends at 255 / 2 = 127 and the noise at 255 / 16 = 15, so the sum peaks at 142 and
      // cannot wrap.
      p[0] = uint8_t(x * 255 / (w - 1) / 2 + n[0] / 16);
      p[1] = uint8_t(y * 255 / (h - 1) / 2 + n[1] / 16);
      p[2] = uint8_t((x ^ y) & 0x7F);
      // The left half is fully opaque, the right half varies from 128 to 255, so an alpha encoder
      // meets both constant and noisy blocks.
      p[3] = uint8_t(x < w / 2 ? 255 : 128 + n[3] / 2);
    }
  return img;
}

void setRates(benchmark::State& state, int w, int h) {
  // The 64-bit factor comes first: at 4 MiB per pass, an int product would overflow after 512
  // iterations.
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * w * h / 1e6, benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state, uint32_t format) {
  const auto level = randomBytes(size_t(levelSize(format, kSide, kSide, 0)), 1);
  Image img(kSide, kSide);
  for (auto _ : state) {
    decodeInto(img, level.data(), level.size(), format, kSide, kSide);
    benchmark::DoNotOptimize(img.pix.data());
  }
  setRates(state, kSide, kSide);
}

// BC7 with every block in one mode (random blocks are half mode 0).
void BM_DecodeBC7Mode(benchmark::State& state) {
  const int mode = int(state.range(0));
  auto level = randomBytes(size_t(levelSize(kFmtBC7, kSide, kSide, 0)), 2);
  // A BC7 block's mode is the position of the lowest set bit in its first byte. Setting bit 0 and
  // shifting moves that bit to the wanted place: for mode 3, 0xA4 becomes 0xA5, then 0x528, cut to
  // 0x28, whose lowest set bit is bit 3. Blocks are 16 bytes, hence the step.
  for (size_t i = 0; i < level.size(); i += 16) level[i] = uint8_t((level[i] | 1u) << mode);
  Image img(kSide, kSide);
  for (auto _ : state) {
    decodeInto(img, level.data(), level.size(), kFmtBC7, kSide, kSide);
    benchmark::DoNotOptimize(img.pix.data());
  }
  setRates(state, kSide, kSide);
}

void BM_EncodeLevel(benchmark::State& state, uint32_t format) {
  const Image img = textureLike(kSide, kSide);
  std::vector<uint8_t> out(size_t(levelSize(format, kSide, kSide, 0)));
  for (auto _ : state) {
    encodeLevel(img, format, out);
    benchmark::DoNotOptimize(out.data());
  }
  setRates(state, kSide, kSide);
}

void BM_DownMip(benchmark::State& state) {
  const Image img = textureLike(kSide, kSide);
  for (auto _ : state) {
    // The result is created inside the loop, so its allocation and release are timed too. The rate
    // counts source pixels, not those of the smaller image.
    Image next = downMip(img);
    benchmark::DoNotOptimize(next.pix.data());
  }
  setRates(state, kSide, kSide);
}

void BM_EncodePNG(benchmark::State& state, bool fastest) {
  const Image img = textureLike(kSide, kSide);
  std::vector<uint8_t> png;
  for (auto _ : state) {
    encodePNG(img, fastest, png);
    benchmark::DoNotOptimize(png.data());
  }
  setRates(state, kSide, kSide);
  // Size after the last pass, to weigh the speed of the two settings against their compression.
  state.counters["png_bytes"] = double(png.size());
}

void BM_DecodePNG(benchmark::State& state) {
  std::vector<uint8_t> png;
  encodePNG(textureLike(kSide, kSide), false, png);
  Image img;
  for (auto _ : state) {
    decodePNG(png.data(), png.size(), img);
    benchmark::DoNotOptimize(img.pix.data());
  }
  setRates(state, kSide, kSide);
}

BENCHMARK_CAPTURE(BM_Decode, DXT1, kFmtDXT1);
BENCHMARK_CAPTURE(BM_Decode, DXT3, kFmtDXT3);
BENCHMARK_CAPTURE(BM_Decode, DXT5, kFmtDXT5);
BENCHMARK_CAPTURE(BM_Decode, ATI1, kFmtATI1);
BENCHMARK_CAPTURE(BM_Decode, ATI2, kFmtATI2);
BENCHMARK_CAPTURE(BM_Decode, BC7_random, kFmtBC7);
// Runs once for each of the modes 0 to 7, passed in as range(0).
BENCHMARK(BM_DecodeBC7Mode)->DenseRange(0, 7);
BENCHMARK_CAPTURE(BM_Decode, A8R8G8B8, kFmtA8R8G8B8);
BENCHMARK_CAPTURE(BM_Decode, X8R8G8B8, kFmtX8R8G8B8);
BENCHMARK_CAPTURE(BM_Decode, A1R5G5B5, kFmtA1R5G5B5);
BENCHMARK_CAPTURE(BM_Decode, A8, kFmtA8);
BENCHMARK_CAPTURE(BM_Decode, A8B8G8R8, kFmtA8B8G8R8);
BENCHMARK_CAPTURE(BM_Decode, L8, kFmtL8);
BENCHMARK_CAPTURE(BM_EncodeLevel, DXT1, kFmtDXT1);
BENCHMARK_CAPTURE(BM_EncodeLevel, DXT5, kFmtDXT5);
BENCHMARK_CAPTURE(BM_EncodeLevel, A8R8G8B8, kFmtA8R8G8B8);
BENCHMARK(BM_DownMip);
BENCHMARK_CAPTURE(BM_EncodePNG, fastest, true);
BENCHMARK_CAPTURE(BM_EncodePNG, default, false);
BENCHMARK(BM_DecodePNG);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
