// Online sync against the loopback online database: a manifest of 5,000
// files with nothing changed, the same with 50 changed files, and one large
// clothing file streamed to disk (peak memory growth reported as a counter).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "accounts/account.h"
#include "accounts/online.h"
#include "core/store.h"
#include "designs/assets.h"
#include "library/library.h"
#include "support/online_server.h"
#include "support/testutil.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using testing::OnlineEntry;
using testing::OnlineServer;

constexpr int kFiles = 5000;
constexpr int kChanged = 50;

struct Rig {
  OnlineServer srv;
  testing::TempDir tmp;
  std::shared_ptr<Online> online;
  explicit Rig(int files, size_t bytesEach) {
    for (int i = 0; i < files; ++i)
      srv.setFile("clothing/bench/jbib_" + std::to_string(i) + "_u.ydd", OnlineEntry{std::string(bytesEach, char('a' + i % 26))});
    testing::writeAll(tmp.path / "account.json",
                      Json{{"base", srv.base()}, {"credential", "cred-1"}, {"role", "owner"}, {"issuer", srv.base()}}.dump());
    auto store = Store::open(tmp.str());
    online = std::make_shared<Online>(OnlineDeps{tmp.str(), store, std::make_shared<Library>(store),
                                                 AssetStore::openAssets(tmp.str()), Account::openAccount(tmp.str()),
                                                 [] { return true; }});
  }
};

long maxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One mirror of 5,000 files shared by the sync benchmarks: the first full
// download is set-up, not measured.
Rig& mirrored() {
  static Rig* rig = [] {
    auto* r = new Rig(kFiles, 64);
    r->online->Sync();
    return r;
  }();
  return *rig;
}

void BM_SyncNothingChanged(benchmark::State& state) {
  Rig& rig = mirrored();
  for (auto _ : state) {
    std::string err = rig.online->Sync();
    if (!err.empty() || rig.online->status().added != 0) state.SkipWithError("unerwartete Übertragung");
  }
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_SyncNothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Sync50Changed(benchmark::State& state) {
  Rig& rig = mirrored();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < kChanged; ++i)
      rig.srv.setFile("clothing/bench/jbib_" + std::to_string(i * 97) + "_u.ydd",
                      OnlineEntry{std::string(64, 'a') + std::to_string(round)});
    state.ResumeTiming();
    rig.online->Sync();
    if (rig.online->status().added != kChanged) state.SkipWithError("nicht alle 50 geladen");
  }
}
BENCHMARK(BM_Sync50Changed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One file of 256 MiB: the download is hashed and written piece by piece, so
// the process grows by little more than the HTTP library's buffers (the
// stand-in serves its one copy, made before the measurement starts).
void BM_DownloadLarge(benchmark::State& state) {
  const size_t size = size_t(state.range(0)) << 20;
  Rig rig(0, 0);
  rig.srv.setFile("clothing/bench/large_000_u.ydd", OnlineEntry{std::string(size, 'x')});
  long before = maxRssKiB();
  for (auto _ : state) {
    if (std::string err = rig.online->Sync(); !err.empty()) state.SkipWithError(err.c_str());
  }
  state.counters["peakGrowthMiB"] = double(maxRssKiB() - before) / 1024.0;
  state.SetBytesProcessed(int64_t(size));
}
BENCHMARK(BM_DownloadLarge)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
