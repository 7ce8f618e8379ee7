#pragma once
// The online database client: mirrors the team's clothing and logos into the
// local library and design store ("sync") and publishes the user's own
// ("upload", owners and admins only). Files are compared by SHA-256; a
// download replaces a file only after its checksum matched.
//
// online.json in the data folder (mode 0600, replaced by rename) holds
//   files  remote path -> {"sha": hex, "own": true when the user published it}
//   last   Unix seconds of the last completed sync.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace vesk {

class Store;
class Library;
class AssetStore;
class Account;

struct OnlineRec {
  std::string sha;
  bool own = false;
};

struct OnlineFile {
  std::map<std::string, OnlineRec> files;
  int64_t last = 0;
};

std::string encodeOnlineFile(const OnlineFile& f);
// A missing, malformed or partly malformed text gives what could be read.
OnlineFile decodeOnlineFile(const std::string& text);

// Progress of the current or last run. file and bytes describe the transfer
// in progress (the file's name and the bytes moved so far).
struct OnlineStatus {
  bool running = false;
  std::string mode;  // "sync", "upload" or "" before the first run
  int done = 0, total = 0, added = 0, removed = 0, unchanged = 0, failed = 0;
  std::string err;
  std::vector<std::string> notes;  // at most 3
  int64_t last = 0;
  std::string file;
  int64_t bytes = 0;
};
Json onlineStatusJSON(const OnlineStatus& s);

// One entry of the server's manifest.
struct RemoteFile {
  std::string path, kind, name, cat, sha;
  int64_t size = 0;
};

// Bounds of a manifest beyond its byte size: nesting and entries. A community
// database lists thousands of files; the bounds keep a hostile reply from
// costing more memory than its text.
constexpr int kMaxManifestDepth = 32;
constexpr size_t kMaxManifestEntries = 200000;

// Reads the manifest reply {"role": ..., "files": [entry, ...]} without
// building it in memory (the sync reads it this way as it arrives): only the
// entries' path, kind, name, cat, sha and size are kept. False when the text
// is no such object, an entry is no object or has a member of more than
// 64 KiB, it nests deeper than kMaxManifestDepth or lists more than
// kMaxManifestEntries.
bool decodeManifest(std::string_view text, std::vector<RemoteFile>& files);

// What the client needs from the rest of the program.
struct OnlineDeps {
  std::string dataDir;
  std::shared_ptr<Store> store;
  std::shared_ptr<Library> lib;
  std::shared_ptr<AssetStore> assets;
  std::shared_ptr<Account> account;
  std::function<bool()> signedIn;  // a Discord user is signed in
};

// Largest replies read: manifest, one logo, one clothing file.
constexpr size_t kMaxManifest = 64u << 20;
constexpr size_t kMaxLogo = 21u << 20;
constexpr uint64_t kMaxClothing = 301ull << 20;

// Thread-safe. mu guards the record, the status and the counts and is never
// held across a network transfer; busy makes sync and upload exclusive and
// is only ever tried, so a second run is refused rather than queued.
class Online {
 public:
  // newOnline: reads online.json from the data folder.
  explicit Online(OnlineDeps deps);

  // Runs a whole sync in the calling thread. "" on success, else the error
  // ("Es läuft schon ein Abgleich." when a run is in progress).
  std::string Sync();
  // Claims the run for a sync (false when one is in progress) and resets the
  // status, so a caller can reply before starting runSync in a thread.
  bool beginSync();
  std::string runSync();  // after beginSync; releases the run

  // Upload: beginUpload claims the run (false when one is in progress);
  // runUpload publishes and releases it.
  bool beginUpload();
  void runUpload(const std::vector<std::string>& ids, bool all, bool allLogos);

  // The periodic sync: 8 s after start, then every 30 minutes while signed in
  // and configured. Never returns.
  void loop();

  OnlineStatus status() const;
  OnlineFile record() const;
  int nClothing() const;
  int nLogos() const;
  bool running() const { return busy_.load(); }

  // Base address and credential from the account layer, both set.
  bool ready() const;
  std::string onlineDir() const;  // <data>/library/online
  // What a remote path names locally, for telling aliases apart: "logo:<id>"
  // or "file:" and the lower-cased local path; "" when the path is refused.
  std::string localKey(const std::string& path, bool logo) const;

 private:
  struct Reply;
  void reset(const std::string& mode);
  void finish(const std::function<void(OnlineStatus&)>& change);
  void set(const std::function<void(OnlineStatus&)>& change);
  void saveLocked();
  void release() { busy_.store(false); }

  // Fetches the manifest into files; "" or the error.
  std::string fetchManifest(std::vector<RemoteFile>& files);
  std::string download(const RemoteFile& f);
  std::string put(const std::string& src, const std::string& path, const std::string& name, const std::string& cat,
                  uint64_t length);

  OnlineDeps d_;
  mutable std::mutex mu_;
  OnlineFile f_;
  OnlineStatus st_;
  int nClothing_ = 0, nLogos_ = 0;
  std::atomic<bool> busy_{false};
};

// SHA-256 of a file in lowercase hex and its length; "" and the system's
// message in err when it cannot be read.
std::string fileSHA256(const std::string& path, uint64_t& length, std::string& err);

}  // namespace vesk
