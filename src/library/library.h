#pragma once
// The in-memory clothing library: the item records of the whole API, the
// scanner that fills them from folder trees, and the published item lists per
// scanned folder with the status of the current or last scan.
//
// Sharing: items are handed out as ItemPtr (shared_ptr<const Item>). A scan
// builds new Item objects, inspects them and publishes the list in one step;
// after that every member of a published item stays as it is except `meta`,
// which is a MetaSlot with its own lock (the metadata endpoint and renames
// replace it). Holders of an ItemPtr may therefore read any member without a
// library lock and keep using the item after a rescan replaced it.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/store.h"
#include "formats/rage.h"
#include "formats/ytd.h"
#include "library/nesting.h"

namespace vesk {

// One file of an item. err: why reading the file failed; empty when it did not.
struct FileRef {
  std::string path;  // full path
  std::string name;  // file name
  int64_t size = 0;  // bytes
  std::string err;
};

// One texture dictionary of an item: the file plus what its name says and the
// textures it lists (empty when it holds none or could not be read).
struct TexFile {
  std::string path;
  std::string name;
  int64_t size = 0;
  std::string err;
  std::string letter;  // "a" to "z"
  std::string race;    // three letters; empty for props
  std::vector<TexInfo> textures;
  int64_t mtime = 0;  // modification time, ns since the epoch: a write-back changes it, the item's ID stays
};

// The user's metadata of an item, the one member that may change after the
// item is published. get/set are atomic with respect to each other and work on
// const items; copying an item copies the current value into a new slot.
class MetaSlot {
 public:
  MetaSlot() = default;
  MetaSlot(const MetaSlot& o) : m_(o.get()) {}
  MetaSlot& operator=(const MetaSlot& o);
  ItemMeta get() const;
  void set(ItemMeta m) const;

 private:
  mutable std::mutex mu_;
  mutable ItemMeta m_;
};

// One thing about an item that will cause trouble in the game or in FiveM
// (see library/health.h). kind: "variants", "size", "npot", "mips" or "dup";
// text: what is wrong, in German; shrink: halving its textures helps.
struct HealthIssue {
  std::string kind;
  std::string text;
  bool shrink = false;

  bool operator==(const HealthIssue&) const = default;
};

// One main drawable with its alternates and texture dictionaries, or a
// texture-only item (ydd empty). Field order is the JSON member order.
struct Item {
  std::string id;      // 14 hex digits; changes with the main drawable's size or time
  std::string key;     // 6 hex digits of the tagged root's hash, ':', lower-case relative path
  std::string name;    // display name (jbib_000_u; texture-only: jbib_000)
  std::string pack;    // cleanPack of the prefix, folder name as fallback
  std::string gender;  // "m", "f", "u" (an override may give "b")
  std::string slot;    // slot word; props with "p_"
  std::string skin;    // "u", "r" or empty
  int num = 0;
  bool prop = false;
  std::string root;  // the scanned folder, as given to ScanRoot
  std::string dir;   // folder of the main file
  std::optional<FileRef> ydd;  // written as null when empty
  std::vector<FileRef> alts;   // sorted by name
  std::vector<TexFile> tex;    // sorted by letter (stable)
  int64_t tris = 0;   // of the first drawable
  int64_t verts = 0;
  int64_t geoms = 0;
  std::string lod;
  std::array<float, 3> bmin{};
  std::array<float, 3> bmax{};
  std::string err;    // the item's problem; left out of the JSON when empty
  std::vector<HealthIssue> health;  // trouble in game; left out of the JSON when empty
  int64_t size = 0;   // bytes of all files of the item
  int64_t mtime = 0;  // main drawable's modification time, ns since the epoch; 0 without drawable
  MetaSlot meta;
  std::string prefix;  // parsed prefix of the main file name; not written
  std::string model;   // content hash of the main drawable (16 hex digits), empty when unread; not written
};

using ItemPtr = std::shared_ptr<const Item>;

// Progress of the scan that runs now or ran last.
struct ScanStatus {
  bool running = false;
  int done = 0;
  int total = 0;
  std::string root;
  int found = 0;
  std::string err;
};

// {"name","w","h","levels","format"}.
OJson texInfoJSON(const TexInfo& t);
// {"path","name","size"[,"err"]}.
OJson fileRefJSON(const FileRef& f);
// {"path","name","size"[,"err"],"letter","race","textures"}; textures always a list.
OJson texFileJSON(const TexFile& t);
// All members in declaration order (prefix and model excluded): ydd null
// when absent, alts/tex always lists, err and health ({"kind","text"[,"fix":
// "shrink"]} each) left out when empty, bmin/bmax as the shortest
// decimal of each 32-bit float (non-finite values as 0), meta from the slot.
OJson itemJSON(const Item& it);
// The JSON text of a list of items, "[]" for none; identical to encoding an
// array of itemJSON values with encodeJSON, but written directly because item
// lists of tens of thousands are served on every reload.
std::string itemsJSONText(const std::vector<ItemPtr>& items);
// {"running","done","total","root","found"[,"err"]}; err left out when empty.
OJson scanStatusJSON(const ScanStatus& s);

// The stable key of a file: keyPrefix(taggedRoot) followed by keyPath(relPath).
std::string itemKey(const std::string& taggedRoot, const std::string& relPath);
// The start of every key of one scanned folder: 6 hex digits of
// shortHash(taggedRoot) and ':'. A scan computes it once for all its items.
std::string keyPrefix(const std::string& taggedRoot);
// The key form of a relative path: forward slashes, lower case.
std::string keyPath(std::string relPath);
// The ID of a main drawable: 14 hex digits of shortHash("key|size|mtime").
std::string itemID(const std::string& key, int64_t size, int64_t mtime);

// Lexical cleaning of a path: "." for an empty one, "." and resolvable ".."
// elements removed, no doubled or trailing separators except at a root.
std::string cleanPath(const std::string& path);

// What a scanned drawable without geometry records as its file's error.
inline constexpr const char* kErrNoGeometry = "Das Modell enthält keine Geometrie";

// loadResource for the scanner: the same result and messages, but with
// sysOnly only the head of the file is read when the system segment inflates
// from it (a texture dictionary's pixels are never needed for listing).
std::string loadItemFile(const std::string& path, bool sysOnly, Resource& out);

// Reads the item's files: geometry statistics of the first drawable of the
// main .ydd (statsYDD: the checks of the full parse without decoding) and the
// texture list of every .ytd (system segment only). Errors go to the files'
// err and, for the drawable, to the item's err; nothing throws. Call only on
// an item that is not yet published. The second form reuses a worker's
// loader and Resource from one item to the next.
void inspectItem(Item& it);
void inspectItem(Item& it, ResourceLoader& loader, Resource& res);

class Library {
 public:
  explicit Library(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  // Scans one folder tree and publishes its items in one step, replacing the
  // folder's earlier list. Blocking; scans run one at a time (later callers
  // wait). Never fails: unreadable parts are skipped or recorded in err.
  // The library roots inside the folder are left out (their pieces belong to
  // them), unless the folder is a work folder.
  void ScanRoot(const std::string& folder);

  // Root changes. Each moves the keys of the pieces that change roots (a
  // piece belongs to the innermost root holding it) in the store and, through
  // the key hook, in the overrides. Each returns "" or the save's error.
  //
  // Adds a folder (a cleaned path) as a root; nothing when that text is one.
  // The lists of the roots around it lose its pieces at once. The caller
  // scans the folder.
  std::string AddRoot(const std::string& folder);
  // Removes every root of this text and forgets its items. Its pieces now
  // belong to the root around it, if any: `rescan` names that root (else it
  // is empty) and the caller scans it.
  std::string RemoveRoot(const std::string& folder, std::string& rescan);
  // Removes every root and forgets their items; no key moves.
  std::string ClearRoots();
  // Once at start-up, before any scan: one cleaned entry per root ("DIR/" and
  // "DIR" are one), and the keys that earlier versions gave the pieces of a
  // root inside another one a second time (under the outer root) join the
  // piece's own key (metadata merged; the second listing's hidden flag is
  // dropped).
  std::string TidyRoots();
  // Called after every key move with the mover, under the lock that orders
  // root changes but no other library lock; the work folders move their
  // overrides with it.
  void setKeyMoveHook(std::function<void(const KeyMoveFn&)> hook);

  // All published items: the store's roots in stored order, then the work
  // folders in order, each folder's list in published order.
  std::vector<ItemPtr> Items() const;
  // The published list of one folder (empty when never scanned).
  std::vector<ItemPtr> ItemsOf(const std::string& folder) const;
  // The first item of Items with this ID, or nullptr.
  ItemPtr Find(const std::string& id) const;

  // Whether folder equals one of the work folders exactly.
  bool IsWork(const std::string& folder) const;
  // Replaces the work folder list with a copy.
  void SetWork(const std::vector<std::string>& folders);
  // Forgets the published items of a folder.
  void Drop(const std::string& folder);

  // Stores the metadata of an item key (Store::SetMeta) and sets the stored
  // value on every published item of that key, as one step under the write
  // lock, so published items and library.json agree even while writers race
  // each other or a scan publishes. Returns "" and the stored value read back,
  // or the save's error (then nothing changed).
  std::string SetMeta(const std::string& key, const ItemMeta& m, ItemMeta& stored);
  // The same for a batch of keys with one save (Store::SetMetaMany); the
  // published items of every key take their new value.
  std::string SetMetaMany(const std::vector<std::pair<std::string, ItemMeta>>& batch);

  // A copy of the scan status.
  ScanStatus Status() const;

  // The store's roots followed by the work folders.
  std::vector<std::string> allRoots() const;
  // Whether the lexically cleaned path lies inside (or is) one of allRoots.
  bool InsideRoot(const std::string& path) const;
  // Whether the real path of path (every link resolved) lies inside (or is)
  // the real path of one of allRoots. False when path does not exist. A path
  // can lie inside a root by its text and still lead out of it through a
  // linked folder; folder walks must not follow it there.
  bool RealInsideRoot(const std::string& path) const;

  const std::shared_ptr<Store>& store() const { return store_; }

  // A number that grows whenever a published list, the work folders or an
  // item's metadata change (after the change).
  uint64_t Generation() const { return gen_.load(); }

  // The item list reply kept between changes: the text build() made for the
  // current Generation and the given store revision, or a new one made now.
  // Read the store revision before calling, so a change during the build
  // leaves a text that the next call no longer takes.
  std::shared_ptr<const std::string> CachedList(uint64_t storeRevision,
                                                const std::function<std::string()>& build);

 private:
  // Makes items the folder's published list and ends the scan status. Each
  // item's meta is read from the store under the write lock, so metadata
  // written while the scan ran is carried over (SetMeta takes the same lock).
  void publish(const std::string& folder, std::vector<ItemPtr> items);

  // IsWork with mu_ held.
  bool IsWorkLocked(const std::string& folder) const;
  // Replaces the store's roots by `after`, moving the keys (see KeyMover).
  // Requires rootsMu_.
  std::string changeRootsLocked(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                RootChange change);

  std::shared_ptr<Store> store_;
  std::mutex rootsMu_;  // orders root changes; taken before the work folders' lock and every lock below
  std::function<void(const KeyMoveFn&)> keyHook_;  // set once before serving
  std::mutex busy_;               // held for a whole scan
  mutable std::shared_mutex mu_;  // guards byRoot_, work_, status_
  std::map<std::string, std::vector<ItemPtr>> byRoot_;
  std::vector<std::string> work_;
  ScanStatus status_;
  std::atomic<uint64_t> gen_{0};
  std::mutex listMu_;  // guards the three below
  std::shared_ptr<const std::string> list_;
  uint64_t listGen_ = 0;
  uint64_t listRevision_ = 0;
};

}  // namespace vesk
