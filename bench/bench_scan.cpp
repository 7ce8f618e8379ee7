// A full library scan against its floor, and the item list reply.
//
// The library: about 2,000 items in 8 packs (male and female folders), each a
// drawable of 10,000-60,000 vertices in 2-4 geometries with one to four DXT5
// texture dictionaries of 1024 or 2048 pixels, every tenth with an alternate.
// Writing 2,000 distinct drawables and ~5,000 distinct multi-megabyte
// dictionaries would take long and fill many gigabytes, so a few dozen distinct
// files are built and the tree consists of hard links to them. Scan and floor
// read the same links, so the comparison stays fair; both read from the page
// cache once warmed up.
//
// The tree is built once into a cache folder under the temporary folder (in a
// child process, so the building does not count toward the peak memory).
//
// BM_Scan: Library::ScanRoot of the whole tree without a scan cache (cold).
// BM_ScanWarm: the same with the scan cache of an earlier scan (an unchanged
//   library at start-up: directory entries only).
// BM_ScanWarm20k: the warm scan of a tree of 20,000 items built the same way.
// BM_ScanFloor: the unavoidable part of a scan, nothing else: with the same
//   number of threads, read every drawable and inflate both segments, read every
//   dictionary and inflate its system segment, reading the files as the scan
//   does (loadItemFile: a dictionary's head only).
// BM_ScanFloorWholeFiles: the same with loadResource, which reads every file
//   whole; what a scan costs when each dictionary is read to its end.
// BM_ItemsJSON: the reply text of GET /api/items for 20,000 items.
// BM_ItemsHTTPAfterChange: GET /api/items of the scanned 20,000-item tree over
//   a loopback connection to the real route table, each call after a metadata
//   change (the kept list is rebuilt); BM_ItemsHTTPRepeat: the same call
//   repeated without a change (the kept list is sent).
// Counters: items, peak_rss_MiB (peak resident memory during the timed runs).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/server.h"
#include "core/store.h"
#include "fixtures/fixture.h"
#include "formats/rage.h"
#include "library/library.h"
#include "library/names.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

constexpr int kItems = 2000;
constexpr int kPacks = 8;
constexpr int kDrawableVariants = 40;
constexpr int kDictionaryVariants = 16;
constexpr int kListItems = 20000;
constexpr int kLargeItems = 20000;
// Bump when the generated tree changes, so an old cache is rebuilt.
constexpr char kCacheMark[] = "fertig-v3";

fs::path cacheDir() { return toPath(platform::tempDir()) / "vesk-bench-scan"; }
fs::path libraryDir() { return cacheDir() / "bibliothek"; }
fs::path largeLibraryDir() { return cacheDir() / "bibliothek20k"; }

uint32_t nextRand(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

std::vector<uint8_t> drawableVariant(int k) {
  uint32_t seed = uint32_t(k) * 7919u + 1;
  const int verts = 10000 + int(nextRand(seed) % 50001);
  const int geoms = 2 + int(nextRand(seed) % 3);
  fixture::YddSpec y;
  auto& model = y.drawables[0].lods[0]->at(0);
  model.geoms.clear();
  for (int g = 0; g < geoms; ++g) {
    fixture::GeomSpec gs;
    gs.vertices = verts / geoms;
    gs.shader = g;
    model.geoms.push_back(gs);
  }
  return fixture::buildYDD(y);
}

std::vector<uint8_t> dictionaryVariant(int k) {
  fixture::YtdSpec t;
  t.textures.clear();
  const int count = 1 + k % 2;  // diffuse, sometimes a normal map too
  for (int i = 0; i < count; ++i) {
    fixture::TextureSpec s;
    s.name = "tex_" + std::to_string(k) + "_" + std::to_string(i);
    s.w = s.h = (k + i) % 3 == 0 ? 2048 : 1024;
    s.seed = uint32_t(k * 31 + i);
    s.compressible = true;  // compresses about as well as painted clothing
    t.textures.push_back(s);
  }
  return fixture::buildYTD(t);
}

void linkTree(const fs::path& src, const fs::path& root, int count);

// Builds the trees below libraryDir() and largeLibraryDir() from the variants
// in cacheDir()/quelle.
void buildLibrary() {
  const fs::path src = cacheDir() / "quelle";
  fs::remove_all(cacheDir());
  fs::create_directories(src);
  for (int k = 0; k < kDrawableVariants; ++k)
    fixture::writeFile(pathText(src / ("d" + std::to_string(k) + ".ydd")), drawableVariant(k));
  for (int k = 0; k < kDictionaryVariants; ++k)
    fixture::writeFile(pathText(src / ("t" + std::to_string(k) + ".ytd")), dictionaryVariant(k));
  linkTree(src, libraryDir(), kItems);
  linkTree(src, largeLibraryDir(), kLargeItems);
  std::ofstream(cacheDir() / kCacheMark) << "ok";
}

void linkTree(const fs::path& src, const fs::path& root, int count) {
  uint32_t seed = 12345;
  auto link = [&](const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::create_hard_link(from, to);
  };
  for (int i = 0; i < count; ++i) {
    const int pack = i % kPacks;
    const bool female = (i / kPacks) % 2;
    const int n = i / (kPacks * 2);
    const std::string g = female ? "f" : "m";
    const std::string prefix = "mp_" + g + "_freemode_01_mp_" + g + "_pack" + std::to_string(pack) + "^";
    const std::string slot(kComponentSlots[size_t(n % 12)]);
    const std::string num = std::to_string(1000 + n / 12).substr(1);
    const fs::path dir = root / toPath("pack" + std::to_string(pack)) / toPath(female ? "female" : "male");
    const std::string base = prefix + slot + "_" + num;
    link(src / ("d" + std::to_string(nextRand(seed) % kDrawableVariants) + ".ydd"), dir / (base + "_u.ydd"));
    if (i % 10 == 0)
      link(src / ("d" + std::to_string(nextRand(seed) % kDrawableVariants) + ".ydd"), dir / (base + "_u_1.ydd"));
    const int dicts = 1 + int(nextRand(seed) % 4);
    for (int d = 0; d < dicts; ++d)
      link(src / ("t" + std::to_string(nextRand(seed) % kDictionaryVariants) + ".ytd"),
           dir / (prefix + slot + "_diff_" + num + "_" + char('a' + d) + "_uni.ytd"));
  }
}

void ensureLibrary() {
  if (fs::exists(cacheDir() / kCacheMark)) return;
  pid_t pid = fork();
  if (pid == 0) {
    buildLibrary();
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
}

// Resets the kernel's peak-resident mark of this process, then reads it later.
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakRSSMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

int scanWorkers() { return std::min(platform::processorCount(), 8); }

// The scan cache of a data folder; removed for a cold scan.
fs::path dataDir() { return cacheDir() / "daten"; }

void scanBench(benchmark::State& state, const fs::path& root, bool warm) {
  auto store = Store::open(pathText(dataDir()));
  if (warm) Library(store).ScanRoot(pathText(root));  // fills the cache
  size_t items = 0;
  double peak = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      fs::remove_all(dataDir() / "scan-cache");
      state.ResumeTiming();
    }
    Library lib(store);
    resetPeakRSS();
    lib.ScanRoot(pathText(root));
    peak = std::max(peak, peakRSSMiB());
    items = lib.ItemsOf(pathText(root)).size();
  }
  state.counters["items"] = double(items);
  state.counters["peak_rss_MiB"] = peak;
  state.counters["threads"] = scanWorkers();
}

void BM_Scan(benchmark::State& state) { scanBench(state, libraryDir(), false); }
void BM_ScanWarm(benchmark::State& state) { scanBench(state, libraryDir(), true); }
void BM_ScanWarm20k(benchmark::State& state) { scanBench(state, largeLibraryDir(), true); }

void scanFloor(benchmark::State& state, std::string (*load)(const std::string&, bool, Resource&)) {
  // The file list is taken outside the timing: the floor is the reading and
  // inflating alone.
  std::vector<std::pair<std::string, bool>> files;  // path, drawable
  for (const auto& e : fs::recursive_directory_iterator(libraryDir())) {
    if (!e.is_regular_file()) continue;
    const std::string ext = pathText(e.path().extension());
    if (ext == ".ydd" || ext == ".ytd") files.emplace_back(pathText(e.path()), ext == ".ydd");
  }
  double peak = 0;
  for (auto _ : state) {
    resetPeakRSS();
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        Resource res;
        std::string err = load(files[i].first, !files[i].second, res);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(res.Sys.data());
      }
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < scanWorkers(); ++w) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    peak = std::max(peak, peakRSSMiB());
  }
  state.counters["files"] = double(files.size());
  state.counters["peak_rss_MiB"] = peak;
  state.counters["threads"] = scanWorkers();
}

// Items as a scan of real packs gives them: one drawable, a few dictionaries
// with one or two textures each, some alternates, errors and metadata.
std::vector<ItemPtr> listItems() {
  std::vector<ItemPtr> out;
  uint32_t seed = 99;
  for (int i = 0; i < kListItems; ++i) {
    auto it = std::make_shared<Item>();
    const std::string dir = "/home/nutzer/Kleidung/pack" + std::to_string(i % 40) + "/male";
    it->name = "jbib_" + std::to_string(1000 + i % 1000).substr(1) + "_u";
    it->key = "3fa2c1:pack" + std::to_string(i % 40) + "/male/mp_m_freemode_01_mp_m_pack^" + it->name + ".ydd";
    it->id = shortHash(it->key, 14);
    it->pack = "pack" + std::to_string(i % 40);
    it->gender = "m";
    it->slot = "jbib";
    it->skin = "u";
    it->num = i % 1000;
    it->root = "/home/nutzer/Kleidung";
    it->dir = dir;
    it->ydd = FileRef{dir + "/mp_m_freemode_01_mp_m_pack^" + it->name + ".ydd", it->name + ".ydd", 900000, ""};
    if (i % 10 == 0) it->alts.push_back(FileRef{dir + "/x_1.ydd", "x_1.ydd", 800000, ""});
    const int dicts = 1 + int(nextRand(seed) % 4);
    for (int d = 0; d < dicts; ++d) {
      TexFile t{dir + "/jbib_diff_000_" + char('a' + d) + "_uni.ytd", std::string("jbib_diff_000_") + char('a' + d) + "_uni.ytd",
                5592528, "", std::string(1, char('a' + d)), "uni", {}};
      for (int k = 0; k < 1 + d % 2; ++k) {
        TexInfo ti;
        ti.Name = "jbib_diff_000_a_uni";
        ti.W = ti.H = 2048;
        ti.Levels = 12;
        ti.Format = "DXT5";
        t.textures.push_back(ti);
      }
      it->tex.push_back(std::move(t));
    }
    it->tris = 20000 + i;
    it->verts = 30000 + i;
    it->geoms = 3;
    it->lod = "hoch";
    it->bmin = {-0.512f, -0.7133f, -0.25f};
    it->bmax = {0.512f, 0.7133f, 0.3301f};
    if (i % 50 == 0) it->err = "Modell nicht lesbar: ungültiger Zeiger 0x12345";
    it->size = 12345678;
    it->mtime = 1700000000123456789 + i;
    if (i % 7 == 0) it->meta.set(ItemMeta{true, {"sommer", "rot"}, "", "Jacke"});
    out.push_back(std::move(it));
  }
  return out;
}

void BM_ItemsJSON(benchmark::State& state) {
  const auto items = listItems();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = itemsJSONText(items);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["items"] = kListItems;
  state.counters["reply_MiB"] = double(bytes) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The same reply through the generic JSON tree, for comparison.
void BM_ItemsJSONTree(benchmark::State& state) {
  const auto items = listItems();
  for (auto _ : state) {
    OJson a = OJson::array();
    for (const auto& it : items) a.push_back(itemJSON(*it));
    std::string text = encodeJSON(a);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["items"] = kListItems;
}

// The program's HTTP server on the scanned 20,000-item tree.
struct ServedLibrary {
  std::shared_ptr<Store> store;
  std::unique_ptr<Server> srv;
  httplib::Server http;
  std::thread loop;
  int port = 0;
  std::string key;

  ServedLibrary() {
    // The data folder of the scan benchmarks: its scan cache makes this scan warm.
    store = Store::open(pathText(dataDir()));
    store->AddRoot(pathText(largeLibraryDir()));
    srv = std::make_unique<Server>(store);
    srv->lib->ScanRoot(pathText(largeLibraryDir()));
    key = srv->lib->Items().at(0)->key;
    port = http.bind_to_any_port("127.0.0.1");
    srv->setPort(port);
    srv->install(http);
    loop = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::yield();
  }
  ~ServedLibrary() {
    http.stop();
    loop.join();
  }
  size_t get(httplib::Client& c) {
    auto res = c.Get("/api/items");
    if (!res || res->status != 200) throw std::runtime_error("GET /api/items fehlgeschlagen");
    return res->body.size();
  }
};

ServedLibrary& served() {
  static ServedLibrary s;
  return s;
}

void itemsHTTP(benchmark::State& state, bool change) {
  ServedLibrary& s = served();
  httplib::Client c("127.0.0.1", s.port);
  c.set_keep_alive(true);
  size_t bytes = s.get(c);
  bool fav = false;
  for (auto _ : state) {
    if (change) {
      state.PauseTiming();
      ItemMeta stored;
      fav = !fav;
      if (!s.srv->lib->SetMeta(s.key, ItemMeta{fav, {}, "", ""}, stored).empty()) state.SkipWithError("SetMeta");
      state.ResumeTiming();
    }
    bytes = s.get(c);
  }
  state.counters["items"] = double(s.srv->lib->Items().size());
  state.counters["reply_MiB"] = double(bytes) / (1 << 20);
}
void BM_ItemsHTTPAfterChange(benchmark::State& state) { itemsHTTP(state, true); }
void BM_ItemsHTTPRepeat(benchmark::State& state) { itemsHTTP(state, false); }

void BM_ScanFloor(benchmark::State& state) { scanFloor(state, loadItemFile); }
void BM_ScanFloorWholeFiles(benchmark::State& state) { scanFloor(state, loadResource); }

BENCHMARK(BM_ScanFloorWholeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ScanFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScanWarm20k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ItemsJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemsJSONTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemsHTTPAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ItemsHTTPRepeat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  vesk::ensureLibrary();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
