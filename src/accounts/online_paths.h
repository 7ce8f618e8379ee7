#pragma once
// Remote paths of the online database and where their files live locally.
// Every path from the server passes these checks before anything is written:
// a server must never reach outside library/online or the design store.
#include <optional>
#include <string>

namespace vesk {

struct Item;

// Where a clothing file of the remote path goes: "clothing/" dropped, the
// rest below onlineDir with "/" as separator. Nothing when the rest is empty,
// absolute, or holds a backslash, a colon (drive letters, Windows streams), a
// control character or an empty, "." or ".." segment.
std::optional<std::string> onlineClothingPath(const std::string& onlineDir, const std::string& remotePath);

// The design id of a logo path ("logos/" and ".png" dropped). Nothing unless
// it is a plain file name of the design store's id form (6 to 32 lowercase
// hexadecimal digits).
std::optional<std::string> onlineLogoID(const std::string& remotePath);

// Whether text is 64 lowercase hexadecimal digits.
bool validSHA256(const std::string& text);

// The remote path of one file of an item: "clothing/<pack>/<name>", where
// pack is the item's pack cleaned (or "import") and name the lower-cased file
// name, prefixed with the game's naming for gender and pack when the file
// name has no prefix of its own. Nothing when the file name is not a clothing
// name.
std::optional<std::string> onlinePath(const Item& item, const std::string& fileName);

}  // namespace vesk
