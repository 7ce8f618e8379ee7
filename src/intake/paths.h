#pragma once
// Path helpers of the intake routes: turning request texts into safe relative
// paths, deciding whether one folder lies inside another, walking a tree in a
// fixed order, and the copy that never leaves a half-written file under its
// final name.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesk {

// A relative path from a request text: "\" becomes "/", elements are trimmed
// of white space, empty, "." and ".." elements are dropped, each of <>:"|?*
// and every control character becomes "_", each element is cut to 120 bytes;
// the rest is joined with the system separator. Nothing when no element is
// left. The result never leads out of the folder it is joined to.
std::optional<std::string> safeRelPath(const std::string& text);

// Whether path is dir itself or lies below it, comparing whole path elements
// after making both absolute and lexically normal ("/a/VESK Studio2" is not
// inside "/a/VESK Studio"). Links are not resolved.
bool pathInside(const std::string& path, const std::string& dir);

// The lower-cased extension from the last "." of a base name ("" without one).
std::string lowerExt(const std::string& name);

// Walks the tree below root depth first, the entries of each folder in byte
// order of their names. fn gets every regular file (full path, path relative
// to root with "/" between elements); returning false ends the walk. Entries
// that cannot be read are passed over; linked folders are not followed, so a
// walk never leaves root or runs in a circle.
void walkFiles(const std::string& root,
               const std::function<bool(const std::string& path, const std::string& rel)>& fn);

// Copies source to target through a temporary file of its own in the
// target's folder (tempNameBeside) and a rename that replaces an existing
// target, so target is either the old file
// or the complete new one (mode 0644). Creates the parent folders. "" or the system's
// message; a partly written temporary file is removed.
std::string copyReplace(const std::string& source, const std::string& target);

}  // namespace vesk
