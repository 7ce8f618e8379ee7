/*
 * Holds the exclusive claim, counters and stop flag of an export run: begin() takes the claim and
 * resets the rest, progress() copies it out for readers, and end() wipes it before letting go.
 */
#include "export/runs.h"

namespace vesk {

bool ExportRuns::begin() {
  bool idle = false;
  // Test and set are one atomic step, so of two simultaneous callers just one wins; the loser
  // leaves before touching the holder's counters.
  if (!running_.compare_exchange_strong(idle, true)) return false;
  cancel_ = false;
  files_ = 0;
  filesTotal_ = 0;
  bytes_ = 0;
  bytesTotal_ = 0;
  std::lock_guard lock(mu_);
  current_.clear();
  return true;
}

void ExportRuns::end() {
  {
    std::lock_guard lock(mu_);
    current_.clear();
  }
  files_ = 0;
  filesTotal_ = 0;
  bytes_ = 0;
  bytesTotal_ = 0;
  cancel_ = false;
  // Released last: a begin() let in earlier could have its new state wiped by the resets above.
  running_ = false;
}

bool ExportRuns::cancel() {
  if (!running_) return false;
  cancel_ = true;
  return true;
}

void ExportRuns::setTotals(int64_t files, int64_t bytes) {
  filesTotal_ = files;
  bytesTotal_ = bytes;
}

void ExportRuns::startFile(const std::string& path) {
  std::lock_guard lock(mu_);
  current_ = path;
}

ExportProgress ExportRuns::progress() const {
  ExportProgress p;
  p.running = running_;
  // When idle, the caller gets the struct's zeros and empty name.
  if (!p.running) return p;
  p.files = files_;
  p.filesTotal = filesTotal_;
  p.bytes = bytes_;
  p.bytesTotal = bytesTotal_;
  std::lock_guard lock(mu_);
  p.current = current_;
  return p;
}

}  // namespace vesk
