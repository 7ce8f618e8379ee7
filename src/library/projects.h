#pragma once
// Where the texture editor's project documents live: one JSON file per item,
// texture file and texture, in projects/<user folder>/ of the data folder.
#include <string>

namespace vesk {

// The file name stem of an item key: every ':', '/' and '\' replaced by '_',
// cut to its last 120 bytes when longer.
std::string projectName(const std::string& key);

// True when id looks like an item ID (^[0-9a-f]{6,32}$) and f and t are
// decimal integers from 0 to 999; fNum and tNum receive their values.
bool validProjectRef(const std::string& id, const std::string& f, const std::string& t, int& fNum,
                     int& tNum);

// "<dataDir>/projects/<userFolder>/<projectName(key)>_<f>_<t>.json". The
// folder is created (0755, with parents); a failure shows when writing.
std::string projectFile(const std::string& dataDir, const std::string& userFolder, const std::string& key,
                        int f, int t);

}  // namespace vesk
