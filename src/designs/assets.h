#pragma once
// The design store: the user's logos and badges as PNG files in the folder
// "assets" of the data folder, with index.json listing name, category and
// tags of each. Images come from the front end, from a folder on disk or
// from the online database (PutOnline / DeleteOnline).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "formats/picture.h"

namespace vesk {

// Sides above this are refused, by the header, before decoding.
constexpr int kMaxAssetSide = 4096;
// Upload bodies are read up to this many bytes.
constexpr size_t kMaxAssetBody = 40u << 20;
// Folder import: at most this many additions per run, files up to this size.
constexpr int kMaxImportAdds = 500;
constexpr uint64_t kMaxImportFile = 30u << 20;

// One design. JSON keys: id, name, cat, tags, w, h, added, online (left out
// when false).
struct Asset {
  std::string id;  // 14 lowercase hex digits; the file is <id>.png
  std::string name;
  std::string cat;
  std::vector<std::string> tags;
  int w = 0;
  int h = 0;
  int64_t added = 0;  // Unix nanoseconds
  bool online = false;
};

Json assetJSON(const Asset& a);
// False when j is not an object with a string id.
bool assetFromJSON(const Json& j, Asset& out);

// Trims surrounding white space, then keeps at most n code points.
std::string cleanText(const std::string& text, size_t n);

// An outcome: the design, or the German error with its status (422 for a
// refused image, 404 for an unknown design, 500 when the index could not be
// saved; nothing is changed then).
struct AssetResult {
  std::optional<Asset> asset;
  std::string error;
  int status = 0;
};

struct ImportCount {
  int added = 0;
  int skipped = 0;
  bool stopped = false;  // the walk reached its depth or entry bound
  std::string error;     // the index could not be saved: nothing was added
};

// Bounds of a folder import's walk: folders deeper than this below the
// picked one are not entered, and after this many entries the walk ends.
constexpr int kImportMaxDepth = 16;
constexpr long kImportMaxEntries = 200000;

// Thread-safe: mu guards the list and every index save. Decoding, encoding
// and writing image files happen outside the lock.
class AssetStore {
 public:
  // openAssets: creates <dataDir>/assets (0755) and loads index.json, keeping
  // only records whose image file exists.
  static std::shared_ptr<AssetStore> openAssets(const std::string& dataDir);

  const std::string& dir() const { return dir_; }
  std::string filePath(const std::string& id) const { return dir_ + "/" + id + ".png"; }

  std::vector<Asset> List() const;  // newest first
  // Decodes PNG, JPEG or GIF, stores it as PNG and records it. Sides are
  // checked before decoding, and the decode takes its memory from the
  // program's decode budget (formats/picture.h).
  AssetResult Add(const std::string& bytes, const std::string& name, const std::string& cat);
  // The same for the picture in the file at path, read piece by piece.
  AssetResult AddFile(const std::string& path, const std::string& name, const std::string& cat);
  AssetResult Update(const std::string& id, const std::string& name, const std::string& cat,
                     const std::vector<std::string>& tags);
  // The removed design, or 404 / 500.
  AssetResult Delete(const std::string& id);
  bool Has(const std::string& id) const;
  // Stores a PNG from the online database unchanged; "" or the reason:
  // "Ungültiges Logo", a refusal when the id is one of the user's own
  // designs (a sync never changes those), or a failed save.
  std::string PutOnline(const std::string& id, const std::string& name, const std::string& cat,
                        const std::string& png);
  // Removes the design only when it came from the online database. "" or
  // why the index could not be saved (the design then stays).
  std::string DeleteOnline(const std::string& id);
  // Walks folder (sub-folders starting with "." or "$" skipped, links never
  // followed, bounded by kImportMaxDepth and kImportMaxEntries) and adds
  // every PNG, JPEG and GIF, named by file and categorised by its folder.
  ImportCount ImportFolder(const std::string& folder);

 private:
  explicit AssetStore(std::string dir) : dir_(std::move(dir)) {}
  // Writes index.json; "" or the German message with the system's reason.
  std::string saveLocked();
  // Add with the index save left to the caller when save is false.
  AssetResult addImpl(const std::string& bytes, const std::string& name, const std::string& cat, bool save);
  AssetResult addFrom(const PictureReader& read, const std::string& name, const std::string& cat, bool save);

  mutable std::mutex mu_;
  std::string dir_;
  std::vector<Asset> items_;  // insertion order
};

// Whether id matches ^[0-9a-f]{6,32}$ (the check of the delete and file routes).
bool validAssetID(const std::string& id);

}  // namespace vesk
