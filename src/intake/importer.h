#pragma once
// Import analysis: which files of a folder (an OpenIV export or a tree in the
// game's layout) are clothing, which gender and pack (DLC) each belongs to,
// the name it gets in the import root, how the files group into pieces, and
// how each piece compares with the library and the files already on disk.
// Also the naming and comparison helpers the online client shares.
//
// Everything here is stateless and thread-safe; nothing writes to disk.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "library/names.h"

namespace vesk {

class Library;

// One pack and gender of a plan with its counters.
struct ImpGroup {
  std::string Dlc;
  std::string Gender;  // "m", "f" or "u"
  int Items = 0, Props = 0, Ydd = 0, Ytd = 0;
  int New = 0, Upd = 0, Dup = 0, Orphan = 0;
};

// The result of an analysis, as the plan endpoint replies it.
struct ImpPlan {
  std::string Dir;
  int Files = 0;    // readable .ydd/.ytd files
  int Ignored = 0;  // other files and clothing names that do not parse
  int Open = 0;     // OpenIV open-format files
  int Twice = 0;    // files whose target was taken by an earlier file
  std::vector<ImpGroup> Groups;  // sorted by Dlc, then Gender
  int New = 0, Upd = 0, Dup = 0, Orphan = 0, Unknown = 0;
  int Copy = 0;          // files a run copies
  int64_t CopySize = 0;  // their bytes
};

// One file of a piece.
struct impEntry {
  std::string src;       // full source path
  std::string destDir;   // target folder
  std::string destName;  // target file name
  int64_t size = 0;
  parsedName n;
};

// One piece: files of equal gender, DLC, prop flag, slot and number.
struct impItem {
  std::string gender, dlc, slot;
  bool prop = false;
  int num = 0;
  std::vector<impEntry> files;
  bool hasYdd = false;  // a main drawable (kind ydd, alt 0) is among the files
  std::string status;   // "new", "upd", "dup" or "orphan"
};

// {"dir","files","ignored","openFormats","twice","groups","new","upd","dup",
// "orphan","unknown","copy","copySize"}; groups always a list.
OJson impPlanJSON(const ImpPlan& p);

// The import root: "library/openiv" inside the data folder.
std::string importRoot(const std::string& dataDir);

// Analyses folder for an import into importRoot. nameHint is the base name of
// a picked folder (empty for an upload session); lib gives the pieces already
// in the library (may be null: then only files on disk count). The pieces
// come in the order their first file was met.
void analyzeImport(const std::string& folder, const std::string& nameHint, const std::string& importRootDir,
                   const Library* lib, ImpPlan& plan, std::vector<impItem>& items);

// What copyPieces did: files copied and failed, whether it stopped early, and
// the target paths of the main drawables copied.
struct ImpCopyResult {
  int copied = 0;
  int failed = 0;
  bool stopped = false;
  std::vector<std::string> mainTargets;
};

// Copies every file of the "new" and "upd" pieces to its target with
// copyReplace. stop is asked before each piece, never within one, so a
// stopped run leaves only whole pieces; onFile(bytes) follows every file. A
// file that fails is counted and the run goes on.
ImpCopyResult copyPieces(const std::vector<impItem>& items, const std::function<bool()>& stop,
                         const std::function<void(int64_t)>& onFile);

// Lower case; every run of characters outside a-z, 0-9, '_' and '-' becomes
// one '_'; '_' and '-' trimmed from both ends; at most 40 bytes.
std::string sanitizeDlc(const std::string& text);

// "mp_<g>_freemode_01_<dlc>^<name>" for gender "m" or "f", else "<dlc>^<name>".
std::string clothDestName(const std::string& gender, const std::string& dlc, const std::string& name);

// Gender and DLC from the folder names above a file, outermost first.
struct PedContext {
  std::string gender;
  std::string dlc;
  bool found = false;  // a ped folder (mp_[mf]_freemode_01...) was among the names
};
PedContext pedContext(const std::vector<std::string>& folders);

// Lower-case hex SHA-1 of the file's contents; "" when it cannot be read.
std::string fileHash(const std::string& path);

// Whether target exists with exactly sourceSize bytes and the same contents as
// source. Sizes are compared first, so files of other sizes are never read.
bool identicalFile(const std::string& source, int64_t sourceSize, const std::string& target);

}  // namespace vesk
