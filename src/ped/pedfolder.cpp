/*
 * Admits one automatic search at a time through claimed_ and keeps the counters that the walk
 * writes and the status reply reads.
 */
#include "ped/pedfolder.h"

#include <filesystem>

#include "library/work.h"

namespace vesk {

PedFolder::PedFolder(std::string dataDir) : dir_(cleanPath(pedDir(dataDir))) {}

bool PedFolder::tryBeginSearch() {
  bool expected = false;
  if (!claimed_.compare_exchange_strong(expected, true)) return false;
  progress_.cancel = false;
  progress_.stopped = false;
  progress_.folders = 0;
  progress_.entries = 0;
  progress_.found = 0;
  progress_.running = true;
  return true;
}

void PedFolder::endSearch() {
  // Cleared before the claim is released; otherwise this line could wipe the running flag of a
  // search that had just begun.
  progress_.running = false;
  claimed_ = false;
}

Json PedFolder::progressJSON() const {
  Json j = Json::object();
  j["running"] = progress_.running.load();
  j["folders"] = progress_.folders.load();
  j["found"] = progress_.found.load();
  j["stopped"] = progress_.stopped.load();
  return j;
}

}  // namespace vesk
