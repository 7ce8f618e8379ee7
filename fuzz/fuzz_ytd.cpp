// libFuzzer target: container + texture dictionary listing + decodeTexture.
#include "fuzz/fuzz_input.h"
#include "formats/texture.h"
#include "formats/ytd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scanner's path: listing from the system segment alone.
  if (auto sys = vesk::fuzz::loadInput(data, size, true)) {
    std::vector<vesk::TexInfo> list;
    const auto err = vesk::safe([&] { list = vesk::parseYTD(*sys); });
    if (err.starts_with("Parserfehler")) std::abort();
  }
  // The preview's path: both segments, list, decode at two size limits.
  auto res = vesk::fuzz::loadInput(data, size, false);
  if (!res) return 0;
  std::vector<vesk::TexInfo> list;
  if (!vesk::safe([&] { list = vesk::parseYTD(*res); }).empty()) return 0;
  for (size_t i = 0; i < list.size() && i < 8; ++i) {
    for (int max : {64, 0}) {
      vesk::DecodedTexture dec;
      const auto err = vesk::safe([&] { dec = vesk::decodeTexture(list[i], *res, max); });
      if (err.starts_with("Parserfehler")) std::abort();
      if (err.empty() && dec.img.pix.size() != size_t(dec.img.w) * size_t(dec.img.h) * 4) std::abort();
    }
  }
  return 0;
}
