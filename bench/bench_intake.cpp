// Importing an OpenIV-style folder against copying it with `cp -r`, and the
// share archive of a large data folder against `zip -r -1`.
//
// The import folder: "mp_m_freemode_01_winter" with 1,000 pieces, each a
// drawable (a valid container of 4,000 vertices) and a texture dictionary of
// 150-450 KB of random bytes (incompressible, like real DXT data): 2,000
// files, about 300 MB. Everything lies on the same disk below the temporary
// folder and is read from the page cache once warmed up.
//
// BM_ImportPlanRun: analyzeImport plus copyPieces into an empty import root.
// BM_CopyTreeCp: `cp -r` of the same folder into an empty folder.
// BM_ImportPlanAgainHashing: the plan once everything was imported, with no
//   library to ask: every file pair has equal sizes and is hashed.
// BM_ImportPlanAgainLibrary: the same plan when the library lists the pieces
//   (as after a run and its rescan): duplicates are known without reading.
// BM_ShareZip: the share archive of a data folder of about 1 GB (library
//   files of random bytes) written to a file; counter rss_growth_MiB.
// BM_ShareZipCli: `zip -r -1 -q` of the same folder to a file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/store.h"
#include "fixtures/fixture.h"
#include "intake/importer.h"
#include "intake/share.h"
#include "library/library.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace vesk;

namespace {

fs::path base() { return fs::temp_directory_path() / "vesk-bench-intake"; }
fs::path source() { return base() / "src" / "mp_m_freemode_01_winter"; }

void writeRandom(const fs::path& p, size_t n, std::mt19937_64& rng) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  std::ofstream(p, std::ios::binary).write(s.data(), std::streamsize(s.size()));
}

// Builds the import folder once (kept between runs of the program).
const fs::path& importFolder() {
  static const fs::path dir = [] {
    const fs::path d = source();
    if (fs::exists(d / "done")) return d;
    fs::remove_all(d);
    fs::create_directories(d);
    fixture::YddSpec y;
    y.drawables[0].lods[0]->at(0).geoms[0].vertices = 4000;
    const auto ydd = fixture::buildYDD(y);
    std::mt19937_64 rng(11);
    for (int i = 0; i < 1000; ++i) {
      char name[64];
      const char* slot = i < 500 ? "jbib" : "lowr";
      std::snprintf(name, sizeof name, "%s_%03d_u.ydd", slot, i % 500);
      std::ofstream(d / toPath(name), std::ios::binary).write(reinterpret_cast<const char*>(ydd.data()), std::streamsize(ydd.size()));
      std::snprintf(name, sizeof name, "%s_diff_%03d_a_uni.ytd", slot, i % 500);
      writeRandom(d / name, 150000 + size_t(rng() % 300000), rng);
    }
    std::ofstream(d / "done") << "1";
    return d;
  }();
  return dir;
}

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "fehlgeschlagen: %s\n", cmd.c_str());
}

void BM_ImportPlanRun(benchmark::State& st) {
  const fs::path src = importFolder(), root = base() / "root";
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(root);
    run("sync");
    st.ResumeTiming();
    ImpPlan plan;
    std::vector<impItem> items;
    analyzeImport(pathText(src), pathText(src.filename()), pathText(root), nullptr, plan, items);
    const ImpCopyResult r = copyPieces(items, nullptr, nullptr);
    if (r.copied != 2000) st.SkipWithError("nicht alles kopiert");
  }
}
BENCHMARK(BM_ImportPlanRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CopyTreeCp(benchmark::State& st) {
  const fs::path src = importFolder(), dst = base() / "cp";
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(dst);
    run("sync");
    st.ResumeTiming();
    run("cp -r '" + pathText(src) + "' '" + pathText(dst) + "'");
  }
}
BENCHMARK(BM_CopyTreeCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The import root holding a complete import of the folder.
fs::path importedRoot() {
  const fs::path src = importFolder(), root = base() / "again";
  if (!fs::exists(root)) {
    ImpPlan plan;
    std::vector<impItem> items;
    analyzeImport(pathText(src), pathText(src.filename()), pathText(root), nullptr, plan, items);
    copyPieces(items, nullptr, nullptr);
  }
  return root;
}

void BM_ImportPlanAgainHashing(benchmark::State& st) {
  const fs::path src = importFolder(), root = importedRoot();
  for (auto _ : st) {
    ImpPlan plan;
    std::vector<impItem> items;
    analyzeImport(pathText(src), pathText(src.filename()), pathText(root), nullptr, plan, items);
    if (plan.Dup != 1000) st.SkipWithError("nicht alles doppelt");
  }
}
BENCHMARK(BM_ImportPlanAgainHashing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ImportPlanAgainLibrary(benchmark::State& st) {
  const fs::path src = importFolder(), root = importedRoot();
  const fs::path data = base() / "libdata";
  fs::create_directories(data);
  auto store = Store::open(pathText(data));
  Library lib(store);
  if (store->AddRoot(pathText(root)) != "") st.SkipWithError("Wurzel nicht gespeichert");
  lib.ScanRoot(pathText(root));
  for (auto _ : st) {
    ImpPlan plan;
    std::vector<impItem> items;
    analyzeImport(pathText(src), pathText(src.filename()), pathText(root), &lib, plan, items);
    if (plan.Dup != 1000) st.SkipWithError("nicht alles doppelt");
  }
  st.counters["library_items"] = double(lib.Items().size());
}
BENCHMARK(BM_ImportPlanAgainLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A data folder of about 1 GB: 2,000 library files of 500 KB random bytes.
const fs::path& shareData() {
  static const fs::path dir = [] {
    const fs::path d = base() / "sharedata";
    if (fs::exists(d / "done")) return d;
    fs::remove_all(d);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
      const fs::path p = d / "library" / ("pack" + std::to_string(i / 200)) /
                         ("jbib_" + std::to_string(i) + (i % 2 ? "_u.ydd" : ".ytd"));
      fs::create_directories(p.parent_path());
      writeRandom(p, 500000, rng);
    }
    std::ofstream(d / "done") << "1";
    return d;
  }();
  return dir;
}

double rssMiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return -1;
}

void BM_ShareZip(benchmark::State& st) {
  const fs::path data = shareData();
  const std::string program = platform::executablePath();
  double growth = 0;
  for (auto _ : st) {
    const double before = rssMiB();
    double peak = before;
    FILE* out = std::fopen(pathText(base() / "share.zip").c_str(), "wb");
    int64_t n = 0;
    const std::string err = writeShareZip(
        program, pathText(data), [&](const char* p, size_t k) { return std::fwrite(p, 1, k, out) == k; },
        [&](int64_t) {
          if (++n % 100 == 0) peak = std::max(peak, rssMiB());
          return true;
        });
    std::fclose(out);
    fs::remove(base() / "share.zip");
    if (!err.empty()) st.SkipWithError(err.c_str());
    growth = std::max(growth, peak - before);
  }
  st.counters["rss_growth_MiB"] = growth;
}
BENCHMARK(BM_ShareZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ShareZipCli(benchmark::State& st) {
  const fs::path data = shareData();
  for (auto _ : st) {
    fs::remove(base() / "cli.zip");
    run("cd '" + pathText(data) + "' && zip -r -1 -q '" + pathText(base() / "cli.zip") + "' .");
  }
  fs::remove(base() / "cli.zip");
}
BENCHMARK(BM_ShareZipCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
