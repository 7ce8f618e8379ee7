#include "app/startup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "accounts/auth.h"
#include "accounts/online.h"
#include "app/handlers_core.h"
#include "app/server.h"
#include "core/datadir.h"
#include "core/json.h"
#include "core/log.h"
#include "core/store.h"
#include "core/transport.h"
#include "library/library.h"
#include "library/work.h"
#include "platform/platform.h"
#include "update/update.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Blank text becomes an empty string, which pingExisting refuses as a port.
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(toPath(path), std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

void writePortFile(const std::string& path, int port) {
  std::ofstream out(toPath(path), std::ios::binary | std::ios::trunc);
  if (out) out << port;
  std::error_code ec;
  fs::permissions(toPath(path), fs::perms(0644), ec);
}

}  // namespace

bool pingExisting(const std::string& port, const std::string& dataId) {
  // At most five digits keeps stoi from overflowing; "99999" still converts and is then refused by
  // the range check.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  int p = std::stoi(port);
  if (p <= 0 || p > 65535) return false;
  httplib::Client cli("127.0.0.1", p);
  cli.set_connection_timeout(std::chrono::milliseconds(700));
  // The three timeouts are separate limits, kept short because the program start waits for this
  // answer.
  cli.set_read_timeout(std::chrono::milliseconds(700));
  cli.set_write_timeout(std::chrono::milliseconds(700));
  // Host matches what the instance accepts.
  auto res = cli.Get("/api/ping", {{"Host", "127.0.0.1:" + port}});
  if (!res || res->status != 200) return false;
  Json j;
  if (!decodeFirstJSON(res->body, j) || !j.is_object() || j.value("app", Json()) != "VESK Studio") return false;
  return !j.contains("data") || j["data"] == dataId;
}

void watchWindow(const Heartbeat& heart, const WatchdogTimes& t, const std::function<void(const std::string&)>& quit) {
  using Clock = std::chrono::steady_clock;
  // The watchdog counts the time it was awake to see it: each round adds the
  // time since the last round, but at most two ticks. A longer gap means this
  // process (or the whole machine, in sleep) was suspended; the window was
  // suspended with it and pings again once both run, so that gap is nobody's
  // silence. Counting rounds rather than comparing clock readings also keeps
  // a clock that jumps from ending the program.
  const Clock::duration longestRound = 2 * t.tick;
  Clock::duration awake{0}, quiet{0};  // since the start; since the last ping
  int64_t seen = heart.lastPing.load();
  bool wasPinged = heart.pinged.load();
  auto last = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(t.tick);
    const auto now = Clock::now();
    const Clock::duration round = std::min<Clock::duration>(now - last, longestRound);
    last = now;
    awake += round;
    const int64_t ping = heart.lastPing.load();
    const bool pinged = heart.pinged.load();
    if (pinged && (ping != seen || !wasPinged)) {
      quiet = Clock::duration::zero();
    } else {
      quiet += round;
    }
    seen = ping;
    wasPinged = pinged;
    if (pinged) {
      if (quiet > t.closedAfter) {
        quit("Fenster geschlossen, beende");
        return;
      }
    } else if (awake > t.neverAfter) {
      quit("Kein Fenster verbunden, beende");
      return;
    }
  }
}

WatchdogTimes watchdogTimes(const std::string& testMs) {
  WatchdogTimes t;
  if (testMs.empty() || testMs.size() > 5 || testMs.find_first_not_of("0123456789") != std::string::npos) return t;
  const auto closed = std::chrono::milliseconds(std::stoi(testMs));
  if (closed < std::chrono::milliseconds(1000) || closed > t.closedAfter) return t;
  // The program's own proportions, scaled down.
  t.tick = t.tick * closed.count() / t.closedAfter.count();
  t.neverAfter = t.neverAfter * closed.count() / t.closedAfter.count();
  t.closedAfter = closed;
  return t;
}

int runServer(const Options& opts) {
  std::string dir = opts.data.empty() ? dataDir() : opts.data;
  std::error_code ec;
  fs::create_directories(toPath(dir), ec);
  if (!openLog(pathText(toPath(dir) / "vesk.log"))) logLine("Protokolldatei nicht beschreibbar, schreibe nach stderr");

  const std::string portFile = pathText(toPath(dir) / "port");
  const std::string dataId = dataFolderId(dir);
  if (opts.restart) {
    // Wait up to about ten seconds for the instance that started us to quit.
    for (int i = 0; i < 50; ++i) {
      std::string text;
      if (!readFile(portFile, text) || !pingExisting(trim(text), dataId)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  {
    std::string text;
    if (readFile(portFile, text) && pingExisting(trim(text), dataId)) {
      if (!opts.noBrowser) platform::openWindow("http://127.0.0.1:" + trim(text) + "/", dir);
      return 0;
    }
  }
  // Only now that this instance will serve the folder: the uploads of an
  // instance still serving it must stay.
  fs::remove_all(toPath(dir) / "import-tmp", ec);

  auto store = Store::open(dir);
  auto srv = std::make_shared<Server>(store);
  // Before the first scan: roots written as "DIR/" beside "DIR", and roots
  // inside roots from earlier versions, are put right once.
  if (std::string err = srv->lib->TidyRoots(); !err.empty()) logLine("Bibliotheksordner nicht bereinigt: " + err);
  // "DIR/" names the same root as "DIR".
  if (!opts.root.empty()) (void)srv->lib->AddRoot(cleanPath(opts.root));

  HttpServer http;
  // Plain SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
  // process bind the same port instead of falling back to a free one.
  http.set_socket_options([](socket_t sock) { platform::prepareListenSocket(std::uintptr_t(sock)); });
  int port = -1;
  if (opts.port != 0 && http.bind_to_port("127.0.0.1", opts.port)) port = opts.port;
  if (port < 0) port = http.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    logLine("Port nicht verfügbar: 127.0.0.1:" + std::to_string(opts.port));
    std::cerr << "Port nicht verfügbar\n";
    return 1;
  }
  if (!http.raiseBacklog()) logLine("Warteschlange der Verbindungen nicht verlängert");
  // The held connection of the window beats five times within the limit.
  const WatchdogTimes times = watchdogTimes(platform::getEnv("VESK_TEST_WATCHDOG_MS"));
  srv->heartbeat.holdBeat = std::min(srv->heartbeat.holdBeat, times.closedAfter / 5);
  srv->setPort(port);
  srv->auth->port = port;
  srv->install(http);
  writePortFile(portFile, port);

  const std::string addr = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::cout << "VESK Studio läuft auf " << addr << std::endl;
  logLine("gestartet auf " + addr);

  // Background tasks: one scan per library root, one after another in stored
  // order (one task, because threads queued on the scan lock could run in any order).
  // The work folders follow once the roots are done.
  std::thread([srv, roots = store->Roots()] {
    for (const auto& root : roots) srv->lib->ScanRoot(root);
    srv->work->startWorkScan();
  }).detach();
  std::thread([srv] { srv->updater->loop(); }).detach();
  std::thread([srv] { srv->online->loop(); }).detach();

  if (!opts.noBrowser) platform::openWindow(addr, dir);
  if (!opts.keepAlive && !opts.noBrowser) {
    std::thread([srv, times] {
      watchWindow(srv->heartbeat, times, [](const std::string& why) {
        logLine(why);
        std::_Exit(0);
      });
    }).detach();
  }

  bool ok = http.listen_after_bind();
  std::error_code rmEc;
  fs::remove(toPath(portFile), rmEc);
  logLine(ok ? "Server beendet" : "Server-Fehler, beende");
  return 1;
}

}  // namespace vesk
