#pragma once
// The ped folder component: the one automatic search that may run at a time
// and its progress, which GET /api/ped reports while the search request runs.
#include <memory>
#include <atomic>
#include <string>

#include "ped/ped.h"

namespace vesk {

class PedFolder {
 public:
  explicit PedFolder(std::string dataDir);

  // <data>/ped, lexically cleaned: the key of its items in the library.
  const std::string& dir() const { return dir_; }

  // Claims the search; false when one runs already. endSearch ends it.
  bool tryBeginSearch();
  void endSearch();
  // Asks a running search to wind down; harmless when none runs.
  void cancelSearch() { progress_.cancel = true; }
  PedSearchProgress& progress() { return progress_; }
  // {"running","folders","found","stopped"}.
  Json progressJSON() const;

 private:
  const std::string dir_;
  std::atomic<bool> claimed_{false};  // set while the one search runs
  PedSearchProgress progress_;
};

}  // namespace vesk
