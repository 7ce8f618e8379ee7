#pragma once
// Progress of the long intake work (an import run, a share archive): one run
// of each kind at a time, counters the page polls while the request is open,
// and a stop request the run checks between pieces.
//
// Threads: every member may be called from any request thread; the counters
// are atomics, so a run never waits for a reader.
#include <atomic>
#include <cstdint>

#include "core/json.h"

namespace vesk {

class RunProgress {
 public:
  // Claims the run; false while another holds it. Starts at zero, not stopped.
  bool begin();
  // Releases the run.
  void end();
  // Asks the running run to stop at its next piece; false when none runs.
  bool stop();
  bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }

  void setTotals(int64_t files, int64_t bytes);
  // One file is done with n bytes.
  void addFile(int64_t n) {
    files_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(n, std::memory_order_relaxed);
  }

  // {"running","files","filesTotal","bytes","bytesTotal","stopping"}.
  OJson json() const;

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> files_{0}, filesTotal_{0}, bytes_{0}, bytesTotal_{0};
};

// Holds a claimed run for one scope.
class RunClaim {
 public:
  explicit RunClaim(RunProgress& p) : p_(p), ok_(p.begin()) {}
  ~RunClaim() {
    if (ok_) p_.end();
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  bool ok() const { return ok_; }

 private:
  RunProgress& p_;
  bool ok_;
};

// The intake component of the server: the import run and the share archive.
struct IntakeRuns {
  RunProgress import;
  RunProgress share;
};

}  // namespace vesk
