#pragma once
// The ped model folder: the base body parts of the two multiplayer figures
// that the studio dresses. The user uploads them or lets the program search
// the computer for files exported with OpenIV; they are kept in <data>/ped/m
// and <data>/ped/f, and that folder is scanned as a work folder.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "library/library.h"

namespace vesk {

// One body part item of a gender.
struct pedPart {
  std::string id;    // ID of the library item
  std::string slot;  // slot code of the item
  std::string name;  // Name of the item
  int tex = 0;       // number of texture dictionaries of the item
};

// {"id","slot","name","tex"}.
Json pedPartJSON(const pedPart& p);

// The body parts per gender ("m", "f") among the items of the ped folder:
// items that are no props, have no error, have a drawable and lie in a folder
// named "m" or "f". Per gender and slot the lowest number wins; at equal
// numbers an item with textures beats one without. Each list sorted by slot.
std::map<std::string, std::vector<pedPart>> choosePedParts(const std::vector<ItemPtr>& items);

// Whether a lower-cased file name is a base body part (head, uppr, lowr,
// hand, feet or teef, number 000, .ydd or .ytd).
bool isPedBaseFile(const std::string& lowerName);

// The gender of a body part file by its lower-cased path with "/": "m" below
// a folder mp_m_freemode_01, "f" below mp_f_freemode_01, "" otherwise and for
// DLC ped folders (mp_m_freemode_01_<pack>).
std::string pedGenderOfPath(const std::string& lowerPath);

// The search roots in order: extra (when not empty); when the home folder is
// known the user's content folders, every folder directly in the home folder
// whose name starts with "onedrive", then the home folder; then the fixed
// export folders of the system's game tools. Not filtered for existence.
std::vector<std::string> pedSearchRoots(const std::string& extra);

// Bounds of one search. The walk winds down once the deadline passed or the
// file budget is spent; folders deeper than maxDepth below their root are not
// entered.
struct PedSearchLimits {
  std::chrono::steady_clock::time_point deadline;
  int maxDepth = 8;
  long fileBudget = 400000;  // entries looked at over all roots
};

// Progress of the search that runs now or ran last; the counters are
// atomics, so the status route reads them while the walk writes.
struct PedSearchProgress {
  std::atomic<bool> running{false};
  std::atomic<bool> cancel{false};
  std::atomic<long> folders{0};
  std::atomic<long> entries{0};
  std::atomic<int> found{0};
  std::atomic<bool> stopped{false};  // deadline, budget or cancel ended it early
};

// Walks each existing root not searched before, depth first in name order,
// and collects per gender ("m", "f") lower-cased file name -> full path; the
// first path found for a name wins. Never follows a link (to a folder or a
// file), skips unreadable folders and folders named ".*", "node_modules",
// "appdata", "windows" or "program files" (case-insensitive).
std::map<std::string, std::map<std::string, std::string>> findPedFiles(const std::vector<std::string>& roots,
                                                                       const PedSearchLimits& limits,
                                                                       PedSearchProgress& progress);

}  // namespace vesk
