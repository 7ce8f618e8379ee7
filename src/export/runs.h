#pragma once
// The state of the real export run: only one writes at a time, its progress
// can be read while its request is open, and it can be asked to stop.
//
// Threads: every member may be called from any request thread. Counters are
// atomics so the writer never waits for a reader; the current file name sits
// behind the object's own lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vesk {

// What GET /api/export/progress reports. Totals count every file write: a
// run with a target folder writes each file twice (zip entry, folder copy).
struct ExportProgress {
  bool running = false;
  int64_t files = 0;
  int64_t filesTotal = 0;
  int64_t bytes = 0;
  int64_t bytesTotal = 0;
  std::string current;  // path inside the resource being written
};

class ExportRuns {
 public:
  // Claims the one real run; false when another run holds it. A claimed run
  // starts with zero counters and no cancel request.
  bool begin();
  // Releases the run; the progress reads "not running" again.
  void end();

  // Asks the running run to stop at its next piece; false when none runs.
  bool cancel();
  // True once cancel() was called for the current run.
  bool cancelRequested() const { return cancel_.load(std::memory_order_relaxed); }

  // Totals of the current run, known once the source sizes are read.
  void setTotals(int64_t files, int64_t bytes);
  // A file begins (`path` inside the resource); the one before is done.
  void startFile(const std::string& path);
  // Bytes of the current file written since the last call.
  void addBytes(int64_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); }
  // The current file is written completely.
  void finishFile() { files_.fetch_add(1, std::memory_order_relaxed); }

  ExportProgress progress() const;

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<int64_t> files_{0}, filesTotal_{0}, bytes_{0}, bytesTotal_{0};
  mutable std::mutex mu_;  // guards current_
  std::string current_;
};

// Claims the run for one scope; `ok` tells whether the claim succeeded.
class ExportClaim {
 public:
  explicit ExportClaim(ExportRuns& runs) : runs_(runs), ok_(runs.begin()) {}
  ~ExportClaim() {
    if (ok_) runs_.end();
  }
  ExportClaim(const ExportClaim&) = delete;
  ExportClaim& operator=(const ExportClaim&) = delete;
  bool ok() const { return ok_; }

 private:
  ExportRuns& runs_;
  bool ok_;
};

}  // namespace vesk
