// A real export run (planner, zip streamed into the exports folder, .ymt
// self-check, progress reported) of a library of large pieces, against Info-ZIP's `zip -r -6`
// on the same source files, plus the export's peak memory growth.
//
// Each piece is 2 to 10 MB in total: one drawable and two texture
// dictionaries. Game files are RSC7 containers whose bodies are already
// deflated, so the contents are mostly incompressible bytes with one
// compressible stretch per 512 KiB.
//
// Counters: export_s and zip_s (wall seconds of one run each), ratio
// (export_s / zip_s; goal at most 1.0), cpu_ratio (the same for processor
// time, steadier on a busy machine), size_ratio (zip sizes, ours / Info-ZIP),
// peak_MiB (growth of the peak resident memory during the export, taken
// with /proc/self/clear_refs; goal: the same for every library size).
// VESK_BENCH_EXPORT_ITEMS sets the largest library (default 200).
//
// BM_DryRun: the preview the export dialog asks for on every change, for
// 2,000 selected pieces (1,000 per gender, within one collection each) and
// for 5,000 (2,500 per gender, split into several collections): request
// decoding, planning and the encoded reply, as the server does it. Reads no
// file. Counter collections: how many the plan has. Goal: at most 50 ms.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "export/export.h"
#include "platform/fspath.h"
#include "proc_status.h"

extern char** environ;

namespace vesk {
namespace {
namespace fs = std::filesystem;
using bench::statusKiB;
using vesk::platform::pathText;
using vesk::platform::toPath;

constexpr size_t kMiB = 1 << 20;
constexpr size_t kBlock = 512 << 10;      // one compressible stretch per block
constexpr size_t kCompressible = 64 << 10;

int maxItems() {
  const char* v = std::getenv("VESK_BENCH_EXPORT_ITEMS");
  int n = v ? std::atoi(v) : 200;
  return n > 0 ? n : 200;
}

// One shared library folder on disk with maxItems() pieces; smaller runs use
// its first pieces. Removed at exit.
struct Library {
  fs::path dir;
  std::vector<ItemPtr> items;

  Library() {
    dir = fs::temp_directory_path() / ("vesk-bench-export-" + std::to_string(getpid()));
    fs::create_directories(dir / "lib");
    std::vector<char> noise(4 * kMiB);
    uint32_t seed = 12345;
    for (char& c : noise) {
      seed = seed * 1664525u + 1013904223u;
      c = char(seed >> 24);
    }
    const int n = maxItems();
    for (int i = 0; i < n; ++i) {
      // 2..10 MB per piece, spread evenly over the range.
      const size_t total = 2 * kMiB + size_t(i * 37 % 9) * kMiB + size_t(i % 7) * 100000;
      const size_t ydd = total * 3 / 10, ytd = (total - ydd) / 2;
      auto it = std::make_shared<Item>();
      char base[32];
      std::snprintf(base, sizeof base, "jbib_%03d", i);
      it->id = "id" + std::to_string(i);
      it->name = std::string(base) + "_u";
      it->gender = i % 2 ? "f" : "m";
      it->slot = i % 3 ? "jbib" : "uppr";
      it->skin = "u";
      it->num = i;
      it->ydd = FileRef{write(it->name + ".ydd", ydd, noise, size_t(i) * 7919), it->name + ".ydd", int64_t(ydd), ""};
      for (char letter : {'a', 'b'}) {
        TexFile t;
        t.name = std::string("jbib_diff_") + (base + 5) + "_" + letter + "_uni.ytd";
        t.path = write(t.name, ytd, noise, size_t(i) * 104729 + size_t(letter));
        t.size = int64_t(ytd);
        t.letter = std::string(1, letter);
        t.race = "uni";
        it->tex.push_back(t);
      }
      items.push_back(it);
    }
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string write(const std::string& name, size_t size, const std::vector<char>& noise, size_t offset) {
    const fs::path p = dir / "lib" / toPath(name);
    std::ofstream out(p, std::ios::binary);
    out.write("RSC7", 4);
    size_t done = 4;
    std::vector<char> pattern(kCompressible);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char("VESK clothing "[i % 14]);
    while (done < size) {
      const size_t inBlock = done % kBlock;
      size_t n;
      if (inBlock < kCompressible) {
        n = std::min(kCompressible - inBlock, size - done);
        out.write(pattern.data() + inBlock, std::streamsize(n));
      } else {
        n = std::min(kBlock - inBlock, size - done);
        const size_t at = (offset + done) % (noise.size() - kBlock);
        out.write(noise.data() + at, std::streamsize(n));
      }
      done += n;
    }
    return pathText(p);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double cpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs `zip -r -6 -q out <files...>` in the library folder; wall seconds (or
// -1) and the child's processor seconds.
double runZip(const fs::path& out, const std::vector<std::string>& names, double& cpu) {
  std::vector<std::string> args = {"zip", "-q", "-6", "-r", pathText(out)};
  args.insert(args.end(), names.begin(), names.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, (library().dir / "lib").c_str());
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "zip", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  cpu = cpuSeconds(ru);
  const auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_Export(benchmark::State& state) {
  Library& lib = library();
  const size_t n = std::min<size_t>(size_t(state.range(0)), lib.items.size());
  std::vector<ItemPtr> items(lib.items.begin(), lib.items.begin() + long(n));
  std::vector<std::string> ids, names;
  int64_t bytes = 0;
  for (const ItemPtr& it : items) {
    ids.push_back(it->id);
    names.push_back(it->ydd->name);
    bytes += it->ydd->size;
    for (const TexFile& t : it->tex) {
      names.push_back(t.name);
      bytes += t.size;
    }
  }
  const fs::path exports = lib.dir / "exports";
  const fs::path cli = lib.dir / "cli.zip";
  double exportTotal = 0, zipTotal = 0, exportCpu = 0, zipCpu = 0, peak = 0, ours = 0, theirs = 0;
  for (auto _ : state) {
    fs::remove_all(exports);
    fs::remove(cli);
    double zipC = 0;
    const double zipS = runZip(cli, names, zipC);
    if (zipS < 0) {
      state.SkipWithError("zip konnte nicht laufen (apt-get install zip)");
      return;
    }
    resetPeak();
    const int64_t before = statusKiB("VmRSS:");
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    const auto t0 = std::chrono::steady_clock::now();
    exportBuild b = buildExport("bench", "", "", ids, items, nullptr);
    exportPlan plan = *b.plan;
    // With progress reporting on, as the server runs it.
    ExportRuns runs;
    runs.begin();
    const std::string err = b.err.empty() ? writeExport(b.files, pathText(exports), "", plan, &runs) : b.err;
    const auto t1 = std::chrono::steady_clock::now();
    getrusage(RUSAGE_SELF, &r1);
    const int64_t after = statusKiB("VmHWM:");
    if (!err.empty()) {
      state.SkipWithError(err.c_str());
      return;
    }
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    exportTotal += s;
    zipTotal += zipS;
    exportCpu += cpuSeconds(r1) - cpuSeconds(r0);
    zipCpu += zipC;
    peak = std::max(peak, double(after - before) / 1024.0);
    ours = double(fs::file_size(exports / toPath(plan.zip)));
    theirs = double(fs::file_size(cli));
  }
  fs::remove_all(exports);
  fs::remove(cli);
  const double it = double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["items"] = double(n);
  state.counters["MB"] = double(bytes) / 1e6;
  state.counters["export_s"] = exportTotal / it;
  state.counters["zip_s"] = zipTotal / it;
  state.counters["ratio"] = exportTotal / zipTotal;
  state.counters["cpu_ratio"] = exportCpu / zipCpu;
  state.counters["size_ratio"] = ours / theirs;
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_Export)->Arg(std::min(20, maxItems()))->Arg(maxItems())->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// A library of `n` pieces held only in memory (a dry run reads no file):
// both genders, all twelve slots, two textures, some alternates.
std::vector<ItemPtr> memoryLibrary(int n) {
  static const char* const kSlots[] = {"head", "berd", "hair", "uppr", "lowr", "hand",
                                       "feet", "teef", "accs", "task", "decl", "jbib"};
  std::vector<ItemPtr> items;
  for (int i = 0; i < n; ++i) {
    auto it = std::make_shared<Item>();
    const std::string slot = kSlots[(i / 2) % 12];  // every slot in both genders
    char base[48];
    std::snprintf(base, sizeof base, "%s_%03d", slot.c_str(), i % 1000);
    it->id = "id" + std::to_string(i);
    it->name = std::string(base) + "_u";
    it->gender = i % 2 ? "f" : "m";
    it->slot = slot;
    it->skin = i % 4 == 0 ? "r" : "u";
    it->num = i % 1000;
    const std::string dir = "/daten/lib/pack" + std::to_string(i / 100) + "/";
    it->ydd = FileRef{dir + it->name + ".ydd", it->name + ".ydd", 100000, ""};
    if (i % 7 == 0) it->alts.push_back(FileRef{dir + base + "_u_1.ydd", std::string(base) + "_u_1.ydd", 90000, ""});
    for (int t = 0; t < 2; ++t) {
      TexFile tf;
      tf.letter = std::string(1, char('a' + t));
      tf.race = "uni";
      tf.name = slot + "_diff_" + std::string(base).substr(slot.size() + 1) + "_" + tf.letter + "_uni.ytd";
      tf.path = dir + tf.name;
      tf.size = 500000;
      it->tex.push_back(tf);
    }
    items.push_back(it);
  }
  return items;
}

void BM_DryRun(benchmark::State& state) {
  const std::vector<ItemPtr> items = memoryLibrary(int(state.range(0)));
  Json req = Json::object();
  req["name"] = "Winter Paket";
  req["author"] = "";
  req["version"] = "1.0";
  req["dir"] = "";
  req["dry"] = true;
  Json ids = Json::array();
  // The whole library, in reverse order.
  for (auto it = items.rbegin(); it != items.rend(); ++it) ids.push_back((*it)->id);
  req["ids"] = ids;
  const std::string body = req.dump();
  const bool planOnly = state.range(1) != 0;
  size_t replyBytes = 0, collections = 0;
  for (auto _ : state) {
    exportReq r;
    exportReqFromJSON(Json::parse(body), r);
    exportBuild b =
        buildExport(r.name, r.author, r.version, r.ids, items, [](const ItemPtr& it) { return it; }, planOnly);
    if (!b.err.empty()) {
      state.SkipWithError(b.err.c_str());
      return;
    }
    const std::string reply = encodeJSON(planJSON(*b.plan)) + "\n";
    replyBytes = reply.size();
    collections = b.plan->collections.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["items"] = double(state.range(0));
  state.counters["collections"] = double(collections);
  state.counters["reply_KiB"] = double(replyBytes) / 1024.0;
}
// Second argument 1: the dry run as the server runs it (plan only); 0: the
// same request planned with every generated file built, as a real run plans.
BENCHMARK(BM_DryRun)->Args({2000, 1})->Args({2000, 0})->Args({5000, 1})->Args({5000, 0})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
