#pragma once
// Studio documents: texture-editor packs ("packs") and studio scenes
// ("studios"), each an opaque JSON text under a short id with an optional PNG
// thumbnail, kept per signed-in user under users/<user folder>/<kind> in the
// data folder.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

// One entry of the document list.
struct DocInfo {
  std::string id;
  std::string name;     // the document's "name", or the id when empty or missing
  int64_t updated = 0;  // modification time, Unix milliseconds (0 when unknown)
  int64_t count = 0;    // elements of "items" plus elements of "objs"
  bool thumb = false;
};

// True for the kinds "packs" and "studios".
bool validDocKind(const std::string& kind);

// True for ids matching ^[a-z0-9][a-z0-9-]{2,47}$.
bool validDocID(const std::string& id);

// The user folder name: "u" + userID when it matches ^[0-9]{1,24}$, else "lokal".
std::string userFolderName(const std::string& userID);

// Thread-safe without a lock of its own: documents are replaced by rename, so a
// reader sees the old or the new complete file. The user comes from userID,
// which reads the sign-in state under that state's lock.
class Docs {
 public:
  Docs(std::string dataDir, std::function<std::string()> userID)
      : dataDir_(std::move(dataDir)), userID_(std::move(userID)) {}

  // users/<user folder> in the data folder, created (0755, with parents). Also
  // files the texture-editor projects.
  std::string userDir() const;

  // The kind's folder of the current user, created on every call. kind must be valid.
  std::string kindDir(const std::string& kind) const;

  // Every readable ".json" of the kind, newest first.
  std::vector<DocInfo> list(const std::string& kind) const;

  // Reads a document or thumbnail; false when absent or unreadable.
  bool read(const std::string& kind, const std::string& id, std::string& out) const;
  bool readThumb(const std::string& kind, const std::string& id, std::string& out) const;

  // Writes bytes via id.json.tmp and a rename; false when either step fails.
  bool store(const std::string& kind, const std::string& id, const std::string& bytes) const;

  // Writes the thumbnail; a failure is ignored.
  void storeThumb(const std::string& kind, const std::string& id, const std::string& png) const;

  // Deletes document and thumbnail; missing files are fine.
  void remove(const std::string& kind, const std::string& id) const;

 private:
  std::string dataDir_;
  std::function<std::string()> userID_;
};

}  // namespace vesk
