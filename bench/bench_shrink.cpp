// Halving large textures.
//
// BM_ShrinkOne: one 4096 x 4096 DXT5 texture with its full mip chain halved
// by shrinkYTD (new graphics segment, recompression at the strongest level,
// the check of the result), in processor time. Goal: under 2 s.
//
// BM_ShrinkBulk: the library's bulk run over 100 pieces on disk, each a
// dictionary with a 2048 x 2048 DXT5 texture and a 512 x 512 one, halved at
// 1024 through the write-back (read, halve, backup, swap), as the shrink
// route runs it. Counters: files, s_per_file, peak_MiB (the peak resident
// memory of the process during the run, taken with /proc/self/clear_refs)
// and growth_MiB (that peak against the resident memory before the run).
// Goal: one file and one texture at a time, so the peak stays under 300 MiB
// and does not grow with the number of pieces.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/fixture.h"
#include "formats/texshrink.h"
#include "formats/ytd.h"
#include "library/shrink.h"
#include "platform/fspath.h"
#include "proc_status.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using bench::statusKiB;
using platform::pathText;

std::vector<uint8_t> dictionary(std::vector<fixture::TextureSpec> textures) {
  fixture::YtdSpec spec;
  spec.textures = std::move(textures);
  fixture::PackOptions fast;
  fast.level = 1;
  return fixture::buildYTD(spec, fast);
}

void BM_ShrinkOne(benchmark::State& state) {
  const std::vector<uint8_t> file = dictionary({{"jbib_diff_000_a", 4096, 4096, kFmtDXT5, -1, 1, true}});
  size_t newSize = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    std::vector<ShrinkTexture> report;
    if (std::string err = shrinkYTD(file, 2048, out, report); !err.empty() || out.empty()) {
      state.SkipWithError(err.empty() ? "nichts verkleinert" : err.c_str());
      return;
    }
    newSize = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB_before"] = double(file.size()) / 1e6;
  state.counters["MB_after"] = double(newSize) / 1e6;
}
BENCHMARK(BM_ShrinkOne)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ShrinkBulk(benchmark::State& state) {
  const int pieces = int(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("vesk-bench-shrink-" + std::to_string(getpid()));
  std::vector<ItemPtr> items;
  std::vector<std::string> ids;
  for (int i = 0; i < pieces; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "jbib_diff_%03d_a_uni.ytd", i);
    const std::vector<uint8_t> bytes =
        dictionary({{"gross", 2048, 2048, kFmtDXT5, -1, uint32_t(i), true}, {"klein", 512, 512, kFmtDXT1, -1, uint32_t(i), true}});
    const fs::path p = dir / name;
    fixture::writeFile(pathText(p), bytes);
    auto it = std::make_shared<Item>();
    it->id = "id" + std::to_string(i);
    it->name = "jbib_" + std::to_string(i);
    TexFile t;
    t.path = pathText(p);
    t.name = name;
    t.size = int64_t(bytes.size());
    t.textures = {TexInfo{"gross", 2048, 2048, 12, "DXT5", kFmtDXT5, 8192, kGfxBase},
                  TexInfo{"klein", 512, 512, 10, "DXT1", kFmtDXT1, 1024, kGfxBase}};
    it->tex.push_back(t);
    ids.push_back(it->id);
    items.push_back(it);
  }
  double peak = 0, growth = 0, seconds = 0;
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration starts from the original files.
    for (const ItemPtr& it : items) {
      const std::string backup = it->tex[0].path + ".vesk-backup";
      std::error_code ec;
      if (fs::exists(platform::toPath(backup), ec))
        fs::rename(platform::toPath(backup), platform::toPath(it->tex[0].path), ec);
    }
    std::vector<ShrinkFile> files = planShrinkFiles(items, ids, 1024);
    ShrinkRuns runs;
    runs.begin(int64_t(files.size()));
    resetPeak();
    const int64_t before = statusKiB("VmRSS:");
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    runShrinkFiles(files, 1024, runs, nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    const int64_t hwm = statusKiB("VmHWM:");
    peak = std::max(peak, double(hwm) / 1024.0);
    growth = std::max(growth, double(hwm - before) / 1024.0);
    runs.end();
    written = 0;
    for (const ShrinkFile& f : files) {
      if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        break;
      }
      written += f.written ? 1 : 0;
    }
    state.ResumeTiming();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["files"] = double(written);
  state.counters["s_per_file"] = seconds / double(state.iterations()) / double(std::max<size_t>(written, 1));
  state.counters["peak_MiB"] = peak;
  state.counters["growth_MiB"] = growth;
}
BENCHMARK(BM_ShrinkBulk)->Arg(10)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
