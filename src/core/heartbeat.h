#pragma once
// The window's heartbeat: GET /api/ping and the window's held connection
// write it, the window watchdog reads it.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vesk {

// Nanoseconds since the Unix epoch.
int64_t nowNanos();

// Lock-free; written by request threads, read by the watchdog.
struct Heartbeat {
  std::atomic<int64_t> lastPing{nowNanos()};  // creation time until the first ping
  std::atomic<bool> pinged{false};            // set by the first ping, never cleared
  // How often the held connection of a window writes (and beats); set before
  // serving, well below the watchdog's limit.
  std::chrono::milliseconds holdBeat{2000};

  void ping() {
    lastPing = nowNanos();
    pinged = true;
  }
};

}  // namespace vesk
