#pragma once
// The in-memory clothing library: published item lists per scanned folder and
// the status of the current or last scan.
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace vesk {

class Store;

// Progress of the scan that runs now or ran last.
struct ScanStatus {
  bool running = false;
  int done = 0;
  int total = 0;
  std::string root;
  int found = 0;
  std::string err;
};

// {"running","done","total","root","found"[,"err"]}; err left out when empty.
OJson scanStatusJSON(const ScanStatus& s);

class Library {
 public:
  explicit Library(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  // A copy of the scan status.
  ScanStatus Status() const;

 private:
  std::shared_ptr<Store> store_;
  mutable std::shared_mutex mu_;  // guards status_
  ScanStatus status_;
};

}  // namespace vesk
