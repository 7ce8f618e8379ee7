// The window watchdog, in-process with shortened times.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesk {
namespace {

TEST(Watchdog, EndsAfterTheWindowStopsPingingOrNeverConnects) {
  using namespace std::chrono_literals;
  const WatchdogTimes t{10ms, 150ms, 300ms};
  {
    Heartbeat heart;
    std::string why;
    watchWindow(heart, t, [&](const std::string& w) { why = w; });
    EXPECT_EQ(why, "Kein Fenster verbunden, beende");
  }
  {
    Heartbeat heart;
    std::atomic<bool> stop{false};
    // A window that pings for a while (longer than neverAfter), then closes.
    std::thread window([&] {
      auto end = std::chrono::steady_clock::now() + 500ms;
      while (std::chrono::steady_clock::now() < end) {
        heart.ping();
        std::this_thread::sleep_for(20ms);
      }
      stop = true;
    });
    std::string why;
    watchWindow(heart, t, [&](const std::string& w) { why = w; });
    EXPECT_TRUE(stop.load()) << "ended while the window was still pinging";
    EXPECT_EQ(why, "Fenster geschlossen, beende");
    window.join();
  }
}

}  // namespace
}  // namespace vesk
