#pragma once
// The server mode of the program: data folder, single instance, listening,
// background tasks, the app window and the window watchdog.
#include <chrono>
#include <functional>
#include <string>

#include "core/heartbeat.h"
#include "core/options.h"

namespace vesk {

// True when an instance answers GET /api/ping with 200 on 127.0.0.1:port
// within 700 ms. Garbage or an unreachable port gives false.
bool pingExisting(const std::string& port);

// Runs the server start and serves until serving fails. Returns the exit status.
int runServer(const Options& opts);

// The watchdog's timing. The defaults are the program's; tests shorten them.
struct WatchdogTimes {
  std::chrono::milliseconds tick{2000};
  std::chrono::milliseconds closedAfter{25000};  // after the last ping
  std::chrono::milliseconds neverAfter{90000};   // when no window ever pinged
};

// Loops until the window is gone, then calls quit with the log reason
// ("Fenster geschlossen, beende" or "Kein Fenster verbunden, beende") and returns.
void watchWindow(const Heartbeat& heart, const WatchdogTimes& t, const std::function<void(const std::string&)>& quit);

}  // namespace vesk
