#pragma once
// The server mode of the program: data folder, single instance, listening,
// background tasks, the app window and the window watchdog.
#include <chrono>
#include <functional>
#include <string>

#include "core/heartbeat.h"
#include "core/options.h"

namespace vesk {

// True when an instance of this program serving the data folder with the
// identity dataId (dataFolderId) answers GET /api/ping with 200 on
// 127.0.0.1:port within 700 ms. An answer without `data` (a version before the
// member) counts as this folder's; another program, another folder's instance,
// garbage or an unreachable port give false.
bool pingExisting(const std::string& port, const std::string& dataId);

// Runs the server start and serves until serving fails. Returns the exit status.
int runServer(const Options& opts);

// The watchdog's timing. The defaults are the program's; tests shorten them.
struct WatchdogTimes {
  std::chrono::milliseconds tick{2000};
  std::chrono::milliseconds closedAfter{25000};  // after the last ping
  std::chrono::milliseconds neverAfter{90000};   // when no window ever pinged
};

// The program's timing, or for tests (the environment variable
// VESK_TEST_WATCHDOG_MS) a shorter closedAfter of 1000 to 25000 ms with the
// other times scaled alike. Anything else gives the program's timing.
WatchdogTimes watchdogTimes(const std::string& testMs);

// Loops until the window is gone, then calls quit with the log reason
// ("Fenster geschlossen, beende" or "Kein Fenster verbunden, beende") and
// returns. Only time the watchdog itself was awake counts: a suspension of the
// process or the machine does not end the program while the window pings
// again once it runs.
void watchWindow(const Heartbeat& heart, const WatchdogTimes& t, const std::function<void(const std::string&)>& quit);

}  // namespace vesk
