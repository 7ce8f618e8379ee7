#pragma once
// The window's heartbeat: GET /api/ping writes it, the window watchdog reads it.
#include <atomic>
#include <cstdint>

namespace vesk {

// Nanoseconds since the Unix epoch.
int64_t nowNanos();

// Lock-free; written by request threads, read by the watchdog.
struct Heartbeat {
  std::atomic<int64_t> lastPing{nowNanos()};  // creation time until the first ping
  std::atomic<bool> pinged{false};            // set by the first ping, never cleared

  void ping() {
    lastPing = nowNanos();
    pinged = true;
  }
};

}  // namespace vesk
