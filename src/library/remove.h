#pragma once
// Taking items out of the library: hiding them (files stay) or moving their
// files into the trash folder of the data folder. Files are never deleted and
// never moved back by the program.
#include <ctime>
#include <string>

namespace vesk {

// Moves a file: renames it, or, when that fails (for instance across drives),
// copies it with copyFile and then deletes the source. Never replaces an
// existing target. Returns "" or the first error's message.
std::string moveFile(const std::string& src, const std::string& dst);

// The trash folder <data>/trash.
std::string trashDir(const std::string& dataDir);

// The batch folder of one removal: trash/<YYYYMMDD_HHMMSS> of the local time t.
std::string trashBatchDir(const std::string& dataDir, std::time_t t);

// The folder of one root inside a batch: the 6-digit short hash of the root,
// so files with the same relative path from different roots never collide.
std::string trashRootFolder(const std::string& root);

// The path of file relative to root as a safe relative path (no empty, "."
// or ".." elements, forward slashes), or "" when file does not lie below root.
std::string relativeInside(const std::string& root, const std::string& file);

}  // namespace vesk
