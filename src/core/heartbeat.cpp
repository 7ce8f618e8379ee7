/*
 * Reads the system clock and converts its time since the epoch to nanoseconds.
 */
#include "core/heartbeat.h"

#include <chrono>

namespace vesk {

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vesk
