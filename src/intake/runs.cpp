/*
 * Lets one run at a time hold the progress counters: begin claims them through an atomic flag, end
 * releases them.
 */
#include "intake/runs.h"

namespace vesk {

bool RunProgress::begin() {
  bool expected = false;
  // Test and set in one step, so of two simultaneous callers one wins; the loser leaves the
  // current run's counters untouched.
  if (!running_.compare_exchange_strong(expected, true)) return false;
  stop_ = false;
  files_ = filesTotal_ = bytes_ = bytesTotal_ = 0;
  return true;
}

void RunProgress::end() { running_ = false; }

bool RunProgress::stop() {
  if (!running_.load()) return false;
  stop_ = true;
  return true;
}

void RunProgress::setTotals(int64_t files, int64_t bytes) {
  filesTotal_ = files;
  bytesTotal_ = bytes;
}

OJson RunProgress::json() const {
  OJson j;
  j["running"] = running_.load();
  j["files"] = files_.load();
  j["filesTotal"] = filesTotal_.load();
  j["bytes"] = bytes_.load();
  j["bytesTotal"] = bytesTotal_.load();
  j["stopping"] = stop_.load();
  return j;
}

}  // namespace vesk
