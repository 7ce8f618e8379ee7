#pragma once
// The user's library settings across restarts: roots, per-item metadata and
// hidden items, kept in library.json in the data folder and rewritten after
// every change. Items are identified by their stable key, never by their ID.
// All operations are thread-safe; the store's lock is always the innermost one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace vesk {

// Metadata of one item. An item without an entry reads as all-empty.
struct ItemMeta {
  bool fav = false;
  std::vector<std::string> tags;
  std::string note;
  std::string title;
};

// Encodes as {"fav","tags","note","title"} in that order; tags always a list.
OJson metaJSON(const ItemMeta& m);

// The metadata `kept` with what it lacks taken from `other`: the favourite
// flag when other has it, note and title where kept has none, the tags of
// other that kept has not (after its own). What two entries of one piece
// become when they must be one, so nothing the user wrote is lost.
ItemMeta mergeMeta(const ItemMeta& kept, const ItemMeta& other);

// Where an item key's entries go when the library roots change.
struct KeyMove {
  std::string to;       // the new key
  bool hidden = true;   // a hidden flag goes along (else it is dropped)
  bool keep = false;    // the old key keeps its entries too (a copy)
  bool over = false;    // replaces what the new key has, else merges into it (its own values first)
};
using KeyMoveFn = std::function<std::optional<KeyMove>(const std::string& key)>;

// The state as stored: roots in the order added, metadata by key, hidden keys.
// In memory keys and roots are the exact bytes; library.json holds them as
// encodeStateText gives them, so names that are not UTF-8 survive a restart.
struct persisted {
  std::vector<std::string> roots;
  std::map<std::string, ItemMeta> meta;
  std::map<std::string, bool> hidden;
};

class Store {
 public:
  // openStore: creates thumbs2, reads library.json. A missing, unreadable or
  // invalid file gives an empty state; members of the wrong type are skipped.
  static std::shared_ptr<Store> open(const std::string& dir);

  const std::string& dir() const { return dir_; }

  // The data tag: a path inside the data folder becomes "@data/<rel>" (forward
  // slashes); the data folder itself and paths outside stay unchanged.
  std::string tag(const std::string& path) const;
  std::string untag(const std::string& path) const;

  // Every change below saves at once and returns "" or, when library.json
  // could not be written, the system's message. A change that cannot be saved
  // is undone, so memory and file never disagree and the caller can answer
  // the failure instead of a success that a restart would take back.

  std::vector<std::string> Roots();
  std::string AddRoot(const std::string& path);     // no-op (and no save) when present
  std::string RemoveRoot(const std::string& path);  // removes every identical entry, saves
  // Replaces the root list and moves the metadata and hidden flag of every key
  // that `move` sends elsewhere, as the KeyMove says, in one save (none when
  // nothing changes). Merged metadata is mergeMeta of the new key's own and
  // the moved entry. `move` runs under the store's lock and must not call
  // into any component.
  std::string SetRoots(const std::vector<std::string>& roots, const KeyMoveFn& move);

  ItemMeta Meta(const std::string& key);
  // Stores the entry, or removes it when all four values are empty.
  std::string SetMeta(const std::string& key, bool fav, const std::vector<std::string>& tags,
                      const std::string& note, const std::string& title);
  std::string MoveMeta(const std::string& oldKey, const std::string& newKey);
  // Stores every entry of the batch (all-empty entries are removed) and
  // saves once; on a failed save none of them is kept.
  std::string SetMetaMany(const std::vector<std::pair<std::string, ItemMeta>>& batch);

  bool Hidden(const std::string& key);
  int HiddenCount();
  std::string SetHidden(const std::vector<std::string>& keys, bool flag);
  std::string ClearHidden();

  std::string ThumbPath(const std::string& id) const;

  // A number that grows with every change of roots, metadata or hidden keys.
  uint64_t Revision() const { return rev_.load(); }

 private:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  void load();
  // Writes library.json; "" or the system's message. Requires mu_.
  std::string saveLocked();

  std::mutex mu_;
  std::atomic<uint64_t> rev_{0};
  std::string dir_;
  persisted data_;
};

}  // namespace vesk
