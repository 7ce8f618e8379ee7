#pragma once
// Work folders and overrides: folders whose clothing is edited or exported
// without joining the library (folders loaded in place, uploaded files, the ped
// model folder), and per-item overrides of gender, slot and skin. Both belong
// to the WorkFolders component and are persisted in work.json in the data
// folder after every change.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "library/library.h"

namespace vesk {

// The user's correction of one item, keyed by the item's Key. Values outside
// the accepted sets are kept as given but change nothing when applied.
struct Override {
  std::string gender;  // "m", "f" or "b" (both)
  std::string slot;    // one of the twelve component slot words
  std::string skin;    // "u" or "r"
};

// The content of work.json.
struct workState {
  std::vector<std::string> roots;
  std::map<std::string, Override> ovr;
};

// work.json text: {"roots": [...] or null when empty, "ovr": {key: {"gender",
// "slot","skin"}}}, pretty-printed with one blank per level, keys of ovr sorted.
// Folders and keys are written with encodeStateText and read back with
// decodeStateText, so folder names that are not UTF-8 survive exactly.
std::string encodeWork(const workState& w);
// Reads work.json text. Returns false (and leaves out empty) when the text is
// not a JSON object; wrongly typed members and entries are skipped.
bool decodeWork(const std::string& text, workState& out);

// Folders of the data folder used here: <data>/work (deleted by the clear),
// <data>/work/uploads (one subfolder per upload batch) and <data>/ped (the ped
// model folder, a work folder that the work listings leave out).
std::string workDir(const std::string& dataDir);
std::string uploadsDir(const std::string& dataDir);
std::string pedDir(const std::string& dataDir);

// The item as the override shows it: a copy with gender replaced when the
// override's gender is "m", "f" or "b", slot replaced when it is a component
// slot word and the item is not a prop, skin replaced when it is "u" or "r".
// Returns the item itself when nothing applies. Never changes the item.
ItemPtr applyOverride(const ItemPtr& it, const Override& o);

// The work folders and overrides of one data folder, with their own lock.
// Lock order: this lock, then the library's locks, then the store's.
// Every change writes work.json (via work.json.tmp and a rename, 0644; a failed
// write keeps the old file and undoes the change) and hands the folder list to
// the library.
class WorkFolders {
 public:
  WorkFolders(std::string dataDir, std::shared_ptr<Library> lib);

  // Reads work.json once at start (a missing or bad file gives neither folders
  // nor overrides), keeps the listed folders that still exist, appends the
  // uploads folder when it exists, and hands the list to the library. No save.
  void loadWork();
  // Starts one background task that scans every work folder in list order.
  void startWorkScan();
  // The item with the override of its Key applied.
  ItemPtr withOverride(const ItemPtr& it) const;

  // Copies of the folder list and the overrides, taken together.
  void snapshot(std::vector<std::string>& roots, std::map<std::string, Override>& ovr) const;
  std::vector<std::string> roots() const;

  // Every change below saves at once and returns "" or, when work.json could
  // not be written, the system's message; a change that cannot be saved is
  // undone, so memory and file never disagree.

  // Appends dir unless it is listed already or is one of libraryRoots; saves
  // only when it was added.
  std::string add(const std::string& dir, const std::vector<std::string>& libraryRoots);
  // Removes path from the list (when listed) and saves.
  std::string remove(const std::string& path);
  // Appends the uploads folder when it exists and is not listed yet.
  std::string addUploads();
  // Forgets every folder but keep (dropping their items from the library) and
  // every override, and saves.
  std::string clear(const std::string& keep);
  // Sets the override of one item key.
  std::string setOverride(const std::string& key, const Override& o);
  // Sets the override gender of every key, keeping their slot and skin.
  std::string setGenders(const std::vector<std::string>& keys, const std::string& gender);
  // Moves the override of every key that `move` sends elsewhere (a root
  // change gave its piece a new key), as the KeyMove says; merged onto a key
  // that has one, that one's values stay and only those it lacks are taken.
  // Saves when anything moved.
  std::string moveKeys(const KeyMoveFn& move);

  const std::string& dataDir() const { return dataDir_; }

 private:
  // Writes work.json and hands the folder list to the library; on failure
  // restores before first. Returns "" or the system's message. Requires mu_.
  std::string saveWorkLocked(workState before);

  const std::string dataDir_;
  const std::shared_ptr<Library> lib_;
  mutable std::mutex mu_;  // guards roots_ and ovr_
  std::vector<std::string> roots_;
  std::map<std::string, Override> ovr_;
};

}  // namespace vesk
