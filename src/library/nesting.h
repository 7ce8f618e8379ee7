#pragma once
// Library roots that lie inside one another. Copying a folder into the
// program's library folder and then importing (which makes the library folder
// a root) leaves one root inside another. A piece belongs to the innermost
// root that holds its folder: the scan of a root leaves out the roots inside
// it, and when the roots change, the keys of the pieces that change roots move
// to the keys under their new root, so metadata, hiding and overrides follow.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/store.h"

namespace vesk {

// The comparable form of a folder path: cleaned, forward slashes, lower case
// (like the relative part of an item key), without a trailing slash. "C:\Mods\"
// and "c:/mods" have one form.
std::string folderForm(const std::string& path);

// Whether the folder of form `inner` lies strictly inside the folder of form
// `outer` (a folder is not inside itself).
bool formInside(const std::string& inner, const std::string& outer);

// The folder forms of the roots that lie strictly inside `folder`.
std::vector<std::string> nestedForms(const std::string& folder, const std::vector<std::string>& roots);

// Where the item keys go when the library roots change from `before` to
// `after`. A key of a root of `before` whose piece now belongs to another root
// of `after` (the innermost one that holds its folder) goes to that root's
// key; every other key stays (nullopt). How it goes depends on the change:
enum class RootChange {
  // A root was added inside another: the outer root's entries move to the
  // new root's keys, replacing what lies there (entries of an earlier time
  // it was a root, which nothing showed since).
  Add,
  // A root was removed: the root around it shows its pieces now and takes a
  // copy of their entries; the old keys keep theirs, so adding the root again
  // later finds them whatever happened to the outer root meanwhile.
  Remove,
  // The state of an earlier version, where an outer root listed the pieces of
  // the roots inside it a second time under its own keys, and "DIR/" and
  // "DIR" were two roots: the second listing's entries merge into the piece's
  // own (its values first). A hidden flag of the second listing is dropped
  // when the piece's own root was a root already: it hid a second tile of a
  // piece that stays visible through its own.
  Tidy,
};

class KeyMover {
 public:
  KeyMover(const Store& store, const std::vector<std::string>& before, const std::vector<std::string>& after,
           RootChange change);
  std::optional<KeyMove> operator()(const std::string& key) const;

 private:
  struct newRoot {
    std::string prefix;  // keyPrefix of the tagged root
    std::string form;
    bool wasRoot = false;  // listed in `before` with the same text
  };
  std::unordered_map<std::string, std::string> before_;  // key prefix -> folder form
  std::vector<newRoot> after_;
  RootChange change_;
};

}  // namespace vesk
