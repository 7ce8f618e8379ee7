#pragma once
// Renaming and renumbering one library piece: the drawable, its alternates and
// its texture dictionaries get consistent new names in their own folder.
#include <string>
#include <vector>

#include "library/library.h"
#include "library/names.h"

namespace vesk {

struct renameOp {
  std::string from;  // full old path
  std::string to;    // full new path
};

// The new base name of one file of a piece: the old prefix (case kept), the
// slot, the three-digit number, for components the skin (drawables) or race
// (textures; "whi" for skin r, "uni" for skin u), the alternate counter, the
// old extension. False when the slot would turn a component into a prop or
// the other way round.
bool rebuildName(const std::string& base, const std::string& slot, int num, const std::string& skin, bool prop,
                 const parsedName& n, std::string& out);

// Plans the renames of item's files (drawable, alternates, textures). Returns
// "" and the ops, or the German reason the plan fails: bad slot or number, a
// name not recognised, a component/prop switch, two files with one new name,
// a new name taken by another file in the folder (in copy mode by any file),
// or another file of the folder that would join the renamed piece (same
// prefix, slot and number under another skin, alternate or letter).
std::string planRename(const Item& item, const std::string& slot, int num, std::string skin, bool copy,
                       std::vector<renameOp>& ops);

// Whether two paths are equal ignoring ASCII letter case.
bool samePathNoCase(const std::string& a, const std::string& b);

}  // namespace vesk
