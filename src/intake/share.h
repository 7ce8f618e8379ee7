#pragma once
// Bringing folders into the program's own library folder and passing the
// whole program on: folder naming, the tree copy, and the share archive of
// the running program with its data folder, written as a stream.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

// Whether the lower-cased extension is .ydd or .ytd.
bool isClothFile(const std::string& name);

// Runs of characters outside A-Z, a-z, 0-9, '_' and '-' become '_', '_' is
// trimmed from both ends; "ordner" when nothing is left.
std::string cleanDirName(const std::string& name);

// The copy of folder inside the library folder: cleanDirName(last element)
// + "_" + 4 hex digits of shortHash(folder). The same folder always maps to
// the same target.
std::string importTarget(const std::string& libraryDir, const std::string& folder);

// What copyTree did: files copied, clothing files seen in the source (copied
// or already there), and the first error ("" when none).
struct TreeCopy {
  int copied = 0;
  int seen = 0;
  std::string err;
};

// Copies every .ydd/.ytd file below source to the same relative path below
// target. A file of the same size already there is left alone; a file of
// another size there is an error (nothing is overwritten). Each copy is
// written under a temporary name in its folder and renamed when complete. The
// first failure ends the walk. Files below the folders of `skip` (folder
// forms, see library/nesting.h) are passed over.
TreeCopy copyTree(const std::string& source, const std::string& target, const std::vector<std::string>& skip = {});

// What copyTree(source, target, skip) would copy, read from file sizes only:
// the clothing files below source that target does not hold with the same
// size (files, bytes), and all clothing files seen.
struct CopySize {
  int files = 0;
  int seen = 0;
  int64_t bytes = 0;
};
CopySize measureCopy(const std::string& source, const std::string& target, const std::vector<std::string>& skip = {});

// The path of `inner` relative to `outer` with "/" between elements, comparing
// real paths; "" when inner does not lie below outer (or either is missing).
std::string realRelative(const std::string& inner, const std::string& outer);

// Whether a path relative to the data folder ("/" separated) is left out of
// the share archive: below trash, exports, work, browser, the log, the port
// file, work.json, the account data (auth.json, avatar.img, account.json,
// online.json), and every .tmp or .vesk-backup file.
bool leftOutOfShare(const std::string& rel);

// The archive name of a path relative to the data folder ("/" separated):
// every backslash, control character and character of <>:"|?* in it becomes
// "_", so an extractor on any system unpacks it as one file at that place.
std::string shareEntryName(const std::string& rel);

// Writes the share archive through write (which returns false when the
// receiver is gone): "VESK-Studio/<program file name>", then every file of the
// data folder not left out as "VESK-Studio/VESK-Studio-Daten/<rel>". Game
// files and PNG images are stored, everything else deflated; files that
// cannot be read are left out. progress(bytes) is called after each file; it
// returns false to stop. Returns "" or why the archive ended early.
std::string writeShareZip(const std::string& programFile, const std::string& dataDir,
                          const std::function<bool(const char*, size_t)>& write,
                          const std::function<bool(int64_t)>& progress);

}  // namespace vesk
