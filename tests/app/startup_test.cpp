// The window watchdog, in-process with shortened times.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>

namespace vesk {
namespace {

TEST(Watchdog, EndsAfterTheWindowStopsPingingOrNeverConnects) {
  using namespace std::chrono_literals;
  // Times long enough that a loaded machine delaying the pinging thread for a
  // moment does not look like a closed window.
  const WatchdogTimes t{10ms, 1000ms, 1500ms};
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
      auto end = std::chrono::steady_clock::now() + 2000ms;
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

// The program's own timing unless a test asks for a limit between 1 and 25 s,
// which scales the other times alike; any other value leaves the program's.
TEST(Watchdog, TimesAreTheProgramsUnlessATestShortensThem) {
  using namespace std::chrono_literals;
  // columns: VESK_TEST_WATCHDOG_MS, tick, closedAfter, neverAfter
  const std::tuple<std::string, std::chrono::milliseconds, std::chrono::milliseconds, std::chrono::milliseconds> cases[] = {
      {"", 2000ms, 25000ms, 90000ms},      {"10000", 800ms, 10000ms, 36000ms}, {"1000", 80ms, 1000ms, 3600ms},
      {"25000", 2000ms, 25000ms, 90000ms}, {"999", 2000ms, 25000ms, 90000ms},  {"25001", 2000ms, 25000ms, 90000ms},
      {"0", 2000ms, 25000ms, 90000ms},     {"-5000", 2000ms, 25000ms, 90000ms}, {"5000x", 2000ms, 25000ms, 90000ms},
      {"100000", 2000ms, 25000ms, 90000ms}, {" 5000", 2000ms, 25000ms, 90000ms},
  };
  for (const auto& [text, tick, closed, never] : cases) {
    SCOPED_TRACE("'" + text + "'");
    const WatchdogTimes t = watchdogTimes(text);
    EXPECT_EQ(t.tick, tick);
    EXPECT_EQ(t.closedAfter, closed);
    EXPECT_EQ(t.neverAfter, never);
  }
}


// What a start takes for an instance of its own data folder: the program's
// answer with the same folder identity, or an older version's answer without one.
TEST(PingExisting, TellsItsOwnFolderFromOthers) {
  httplib::Server fake;
  std::mutex mu;  // guards body and status, read by the server's thread
  std::string body;
  int status = 200;
  fake.Get("/api/ping", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.status = status;
    res.set_content(body, "application/json");
  });
  const int port = fake.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serve([&] { fake.listen_after_bind(); });
  while (!fake.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // columns: status, body, expected
  const std::tuple<int, std::string, bool> cases[] = {
      {200, R"({"app":"VESK Studio","data":"0123456789abcdef","ok":true})", true},
      {200, R"({"app":"VESK Studio","ok":true})", true},  // a version before the data member
      {200, R"({"app":"VESK Studio","data":"fedcba9876543210","ok":true})", false},
      {200, R"({"app":"Etwas anderes","ok":true})", false},
      {200, "kein json", false},
      {200, "", false},
      {404, R"({"app":"VESK Studio","data":"0123456789abcdef","ok":true})", false},
  };
  for (const auto& [st, b, want] : cases) {
    SCOPED_TRACE(std::to_string(st) + " " + b);
    {
      std::lock_guard lock(mu);
      status = st;
      body = b;
    }
    EXPECT_EQ(pingExisting(std::to_string(port), "0123456789abcdef"), want);
  }
  fake.stop();
  serve.join();
  EXPECT_FALSE(pingExisting(std::to_string(port), "0123456789abcdef"));  // nobody there
  EXPECT_FALSE(pingExisting("x1", "0123456789abcdef"));
}

}  // namespace
}  // namespace vesk
