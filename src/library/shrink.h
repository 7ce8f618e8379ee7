#pragma once
// Shrinking the large textures of chosen pieces: every texture dictionary of
// the pieces that lists a texture above the chosen size is halved (see
// formats/texshrink.h) and written back like an edited texture: a one-time
// backup beside the file, the checked result swapped in atomically, the
// backup restorable per file. One dictionary after the other, so memory
// holds one file and one texture at a time; progress and cancel in between.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "formats/texshrink.h"
#include "library/library.h"

namespace vesk {

// One texture dictionary of a piece with what halving does to it.
struct ShrinkFile {
  std::string id;    // item ID
  std::string item;  // item Name
  int f = 0;         // index into the item's tex list
  std::string path;
  std::string name;  // file name
  int64_t size = 0;  // bytes before (as the scan saw them in a dry run)
  std::vector<ShrinkTexture> textures;  // the textures above the size
  // After a real run:
  bool written = false;   // the new file is in place
  int64_t newSize = 0;    // its bytes
  bool newBackup = false; // this run made the backup
  std::string error;      // why the file stayed as it was (German)
};

// The dictionaries of the items with these IDs (request order, each once,
// unknown IDs ignored) that list a texture whose longer side is above
// maxEdge, from the scan's texture lists: no file is read.
std::vector<ShrinkFile> planShrinkFiles(const std::vector<ItemPtr>& items, const std::vector<std::string>& ids,
                                        int maxEdge);

// The one shrink run: progress while its request is open, and cancel.
// Every member may be called from any thread.
class ShrinkRuns {
 public:
  struct Progress {
    bool running = false;
    int64_t files = 0;       // dictionaries finished
    int64_t filesTotal = 0;
    std::string current;     // file name being halved
  };
  // Claims the run; false while another one holds it.
  bool begin(int64_t filesTotal);
  void end();
  // Asks the run to stop after the file it works on; false when none runs.
  bool cancel();
  bool cancelRequested() const { return cancel_.load(); }
  void startFile(const std::string& name);
  void finishFile() { files_.fetch_add(1); }
  Progress progress() const;

 private:
  std::atomic<bool> running_{false}, cancel_{false};
  std::atomic<int64_t> files_{0}, filesTotal_{0};
  mutable std::mutex mu_;  // guards current_
  std::string current_;
};

// Halves the planned files one after the other: reads each, halves it,
// keeps the backup and swaps the checked result in under the write-back lock,
// and fills its results. Files outside the library's folders are refused
// (`inside`). Stops before the next file once `runs` is asked to cancel;
// returns whether it was (files already written stay written).
bool runShrinkFiles(std::vector<ShrinkFile>& files, int maxEdge, ShrinkRuns& runs,
                    const std::function<bool(const std::string&)>& inside);

}  // namespace vesk
