// Requests on one kept-alive connection through the program's own transport
// (request checks, route table, the JSON reply of the heartbeat route). The
// page sends every call over a few such connections, so this is the fixed cost
// of each call it makes.
//
// BM_KeptAlivePings: 20 GET /api/ping on one connection per iteration; the
//   time per iteration divided by 20 is the cost of one request.
// BM_FreshConnectionPing: one GET /api/ping on a new connection.
#include <benchmark/benchmark.h>

#include <thread>

#include "core/http.h"
#include "core/reply.h"
#include "core/router.h"
#include "core/transport.h"

namespace vesk {
namespace {

constexpr int kPings = 20;

struct Rig {
  HttpServer http;
  Router router;
  std::thread loop;
  int port = 0;
  Rig() {
    router.add("GET", "/api/ping", [](const httplib::Request&, httplib::Response& res, const PathParams&) {
      writeJSON(res, OJson{{"app", "VESK Studio"}, {"ok", true}});
    });
    port = http.bind_to_any_port("127.0.0.1");
    installRoutes(http, router, port);
    loop = std::thread([this] { http.listen_after_bind(); });
  }
  ~Rig() {
    http.stop();
    loop.join();
  }
};

Rig& rig() {
  static Rig* r = new Rig();
  return *r;
}

void BM_KeptAlivePings(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    httplib::Client c("127.0.0.1", r.port);
    c.set_keep_alive(true);
    for (int i = 0; i < kPings; ++i) {
      auto res = c.Get("/api/ping");
      if (!res || res->status != 200) state.SkipWithError("ping fehlgeschlagen");
    }
  }
  state.counters["pings"] = kPings;
}
BENCHMARK(BM_KeptAlivePings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreshConnectionPing(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    httplib::Client c("127.0.0.1", r.port);
    auto res = c.Get("/api/ping");
    if (!res || res->status != 200) state.SkipWithError("ping fehlgeschlagen");
  }
}
BENCHMARK(BM_FreshConnectionPing)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
