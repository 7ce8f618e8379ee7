#pragma once
// Where the program keeps its files, and the plain file copy used everywhere.
#include <string>

namespace vesk {

// The portable data folder: "VESK-Studio-Daten" beside exeDir.
std::string portableDataDir(const std::string& exeDir);

// The fallback data folder: "VESK Studio" inside the user's configuration
// folder, or inside the temporary folder when there is none. Not created here.
std::string appDataDir();

// The data folder to use when none was given: the portable folder when it can be
// created and written (then migrateOldData runs on it), else appDataDir().
// exeDir defaults to the running executable's folder.
std::string dataDir(const std::string& exeDir = "");

// Copies the old fallback data folder oldDir (default appDataDir()) into newDir
// once: only when newDir has no library.json and oldDir has one. Never
// overwrites; skips trash, exports, work, port and vesk.log; errors of single
// entries are ignored.
void migrateOldData(const std::string& newDir, const std::string& oldDir = "");

// Writes text to path via path + ".tmp" and a rename over path, so a reader sees
// either the old or the new complete file and a failure leaves the old one.
// Returns false on failure (the temporary file is removed) and then sets *err,
// when given, to the system's message.
bool writeFileReplace(const std::string& path, const std::string& text, unsigned mode = 0644,
                      std::string* err = nullptr);

// Writes size bytes into a new or truncated file at path. Returns "" on
// success, else the system's message; a file that could not be written whole
// (a full disk) is removed again, so no cut piece is left for a scan to list.
std::string writeFileWhole(const std::string& path, const char* data, size_t size);

// Copies src to a new file dst (created exclusively, 0644). Returns "" on
// success, else the system's message; a partly written dst is deleted.
std::string copyFile(const std::string& src, const std::string& dst);

}  // namespace vesk
