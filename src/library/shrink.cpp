/*
 * Plans the halving of oversized textures from scan data, then carries it out file by file.
 * planShrinkFiles builds the list, and runShrinkFiles works through it and stores each outcome in
 * the same entries. The run state surrounds that loop: begin claims it, startFile and finishFile
 * report progress, and end releases it. runShrinkFiles calls neither begin nor end, so that
 * pairing is up to its caller.
 */
#include "library/shrink.h"

#include <algorithm>
#include <set>
#include <span>
#include <unordered_map>

#include "library/writeback.h"

namespace vesk {

std::vector<ShrinkFile> planShrinkFiles(const std::vector<ItemPtr>& items, const std::vector<std::string>& ids,
                                        int maxEdge) {
  // The keys are views into the items' own ids, so the items must stay alive and unchanged while
  // the map is in use. When two items share an id, try_emplace keeps the first.
  std::unordered_map<std::string_view, const Item*> byID;
  for (const ItemPtr& it : items)
    if (it) byID.try_emplace(it->id, it.get());
  std::vector<ShrinkFile> out;
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    auto found = byID.find(id);
    if (found == byID.end() || !seen.insert(found->first).second) continue;
    const Item& it = *found->second;
    for (size_t f = 0; f < it.tex.size(); ++f) {
      const TexFile& t = it.tex[f];
      std::vector<ShrinkTexture> plan = planShrink(t.textures, maxEdge);
      if (plan.empty()) continue;
      ShrinkFile s;
      s.id = it.id;
      s.item = it.name;
      s.f = int(f);
      s.path = t.path;
      s.name = t.name;
      s.size = t.size;
      s.textures = std::move(plan);
      out.push_back(std::move(s));
    }
  }
  return out;
}

bool ShrinkRuns::begin(int64_t filesTotal) {
  bool idle = false;
  // The exchange lets one of several simultaneous callers win; a loser returns before it can reset
  // the winner's counters.
  if (!running_.compare_exchange_strong(idle, true)) return false;
  cancel_ = false;
  files_ = 0;
  filesTotal_ = filesTotal;
  std::lock_guard lock(mu_);
  current_.clear();
  return true;
}

void ShrinkRuns::end() {
  {
    std::lock_guard lock(mu_);
    current_.clear();
  }
  files_ = 0;
  filesTotal_ = 0;
  cancel_ = false;
  // Cleared last: a begin that succeeded earlier would have its fresh values overwritten by the
  // resets above.
  running_ = false;
}

bool ShrinkRuns::cancel() {
  if (!running_) return false;
  cancel_ = true;
  return true;
}

void ShrinkRuns::startFile(const std::string& name) {
  std::lock_guard lock(mu_);
  current_ = name;
}

ShrinkRuns::Progress ShrinkRuns::progress() const {
  Progress p;
  p.running = running_;
  if (!p.running) return p;
  p.files = files_;
  p.filesTotal = filesTotal_;
  std::lock_guard lock(mu_);
  p.current = current_;
  return p;
}

bool runShrinkFiles(std::vector<ShrinkFile>& files, int maxEdge, ShrinkRuns& runs,
                    const std::function<bool(const std::string&)>& inside) {
  for (ShrinkFile& f : files) {
    if (runs.cancelRequested()) return true;
    runs.startFile(f.name);
    // Refused and failed files count as finished too, so the progress moves on and one bad file
    // does not end the run.
    if (inside && !inside(f.path)) {
      f.error = "Dateien außerhalb der Bibliothek werden nicht verändert.";
      runs.finishFile();
      continue;
    }
    // From reading the file to the swap no other write-back may touch it.
    std::lock_guard lock(writeBackMutex());
    std::string old;
    if (auto err = readWholeFile(f.path, old); !err.empty()) {
      f.error = err;
      runs.finishFile();
      continue;
    }
    f.size = int64_t(old.size());
    std::vector<uint8_t> shrunk;
    std::vector<ShrinkTexture> report;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(old.data()), old.size());
    if (auto err = shrinkYTD(bytes, maxEdge, shrunk, report); !err.empty()) {
      f.error = err;
    } else {
      // What the file holds now, which may differ from what the scan listed.
      f.textures = std::move(report);
      // Empty output without an error leaves the file as it is, with both written and error unset.
      if (!shrunk.empty()) {
        FileStep step = swapInFile(f.path, old, std::string(shrunk.begin(), shrunk.end()), f.newBackup);
        if (step.ok()) {
          f.written = true;
          f.newSize = int64_t(shrunk.size());
        } else {
          f.error = step.error;
        }
      }
    }
    runs.finishFile();
  }
  return runs.cancelRequested();
}

}  // namespace vesk
