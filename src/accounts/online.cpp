#include "accounts/online.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "accounts/account.h"
#include "accounts/fetch.h"
#include "accounts/online_paths.h"
#include "core/outbound.h"
#include "core/datadir.h"
#include "core/json_scan.h"
#include "core/log.h"
#include "core/store.h"
#include "core/text.h"
#include "designs/assets.h"
#include "library/library.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace {

// Limits for a whole transfer, counted from the start of perform, which also uses them as its
// connection, read and write timeouts.
constexpr auto kManifestDeadline = std::chrono::seconds(60);
constexpr auto kFileDeadline = std::chrono::minutes(30);
constexpr size_t kMaxErrorBody = 4096;
constexpr size_t kMaxNotes = 3;
constexpr size_t kSaveEvery = 25;  // records; a long first sync keeps its progress
constexpr size_t kChunk = 64 << 10;
constexpr auto kFirstSync = std::chrono::seconds(8);
constexpr auto kSyncEvery = std::chrono::minutes(30);

// Runs compare errors with this text to stop early. It reaches them through the error field of a
// server reply, so the wording must match exactly.
const char* kRelogin = "Bitte neu anmelden.";

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// High half of each byte first: 0xAF becomes "af". Lowercase matters because checksums are
// compared as text.
std::string hexOf(const unsigned char* d, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) s += hex[d[i] >> 4], s += hex[d[i] & 15];
  return s;
}

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const char* d, size_t n) { EVP_DigestUpdate(ctx_, d, n); }
  // Finalises the digest, so call it once and add nothing afterwards.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return hexOf(md, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// "a/b.ydd" gives "b.ydd"; a path without a slash comes back whole.
std::string lastElement(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// The standard reason phrase of a status code.
const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Unlisted codes fall back to their class: 418 gives "Client Error", 302 gives "Unexpected
    // Status".
    default: return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "Unexpected Status";
  }
}

// The error text of a non-200 reply: {"error": text}, else the status phrase.
std::string replyError(int status, const std::string& body) {
  // Parsing without exceptions yields a discarded value for bad or cut-off JSON. That is not an
  // object, so the phrase below is used.
  Json j = Json::parse(body.substr(0, kMaxErrorBody), nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string() && !j["error"].get<std::string>().empty())
    return j["error"].get<std::string>();
  return std::string("Server antwortet mit ") + reasonPhrase(status);
}

// One request to the online database. On status 200 the body goes to sink,
// which returns false (with its own error set) to stop. upload, when set, is
// the file whose first length bytes are the body.
struct Call {
  std::string method = "GET";
  std::string pathQuery;
  std::chrono::seconds deadline{60};
  // Required for a GET, since perform calls it without testing it.
  std::function<bool(const char*, size_t)> sink;
  std::string upload;
  uint64_t length = 0;
  std::function<void(uint64_t)> progress;  // bytes sent so far (uploads)
};

std::string perform(const std::string& base, const std::string& credential, const Call& c, std::string& sinkErr) {
  if (base.empty()) return "Die Online-Datenbank ist noch nicht eingerichtet.";
  if (credential.empty()) return "Bitte melde dich mit Discord an.";
  std::string prefix;
  OutboundRequest o;
  if (!splitURL(base, o.origin, prefix)) return "Server nicht erreichbar";
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  o.method = c.method;
  o.path = prefix + c.pathQuery;
  o.headers = {{"Authorization", "Bearer " + credential}};
  o.deadline = c.deadline;
  // Query values are escaped here already (queryPath, put); the library's own
  // encoding would escape them a second time ("+" for a blank becomes "%2B").
  o.escaped = true;
  if (c.method == "PUT") {
    o.uploadFile = c.upload;
    o.length = c.length;
    o.contentType = "application/octet-stream";
    o.onSent = c.progress;
  }
  // The body of a 200 reply goes to the sink; any other reply's first bytes
  // are its error text.
  int status = 0;
  std::string errBody;
  o.onHead = [&](const httplib::Response& r) {
    status = r.status;
    return true;
  };
  o.onData = [&](const char* data, size_t len) {
    if (status != 200) {
      errBody.append(data, std::min(len, kMaxErrorBody - errBody.size()));
      return errBody.size() < kMaxErrorBody;
    }
    return c.sink ? c.sink(data, len) : true;
  };
  const OutboundResult res = sendOutbound(o);
  if (status != 0 && status != 200 && !res.late) return replyError(status, errBody);
  if (!res.complete()) {
    if (!sinkErr.empty()) return sinkErr;
    return "Server nicht erreichbar";  // also when the deadline ran out
  }
  return "";
}

std::string queryPath(const std::string& path) { return "/api/v1/content/file?path=" + formEscape(path); }

}  // namespace

std::string fileSHA256(const std::string& path, uint64_t& length, std::string& err) {
  length = 0;
  std::ifstream in(toPath(path), std::ios::binary);
  if (!in) {
    err = std::strerror(errno);
    return "";
  }
  Sha256 h;
  std::vector<char> buf(kChunk);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    h.add(buf.data(), size_t(got));
    length += uint64_t(got);
  }
  if (in.bad()) {
    err = "Datei nicht lesbar";
    return "";
  }
  return h.hex();
}

namespace {

// The longest member of an entry that is kept; a longer one spoils the
// manifest (no path, name or checksum is anywhere near it).
constexpr size_t kMaxManifestField = 64 << 10;

// Collects the manifest's entries while the text goes by, keeping nothing
// else: values of other members and anything nested inside an entry are
// passed over. Returning false stops the scan.
class ManifestReader : public JsonEvents {
 public:
  explicit ManifestReader(std::vector<RemoteFile>& out) : out_(out) {}

  // Whether the root's member "files" was an array.
  bool sawFiles() const { return sawFiles_; }

  bool literal(std::string_view) override { return begin(Kind::Scalar); }
  bool number(std::string_view text, bool whole) override {
    if (!begin(Kind::Scalar)) return false;
    if (inEntry() && key_ == "size") {
      // Only an integer counts, as for a parsed member.
      int64_t v = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      cur_.size = whole && r.ec == std::errc() && r.ptr == text.data() + text.size() ? v : 0;
    }
    return true;
  }
  size_t keepString() override { return wanted() ? kMaxManifestField : 0; }
  bool string(std::string_view v, bool whole) override {
    const bool kept = wanted();
    if (!begin(Kind::Scalar)) return false;
    if (!kept) return true;
    if (!whole) return false;
    if (key_ == "path") cur_.path = v;
    else if (key_ == "kind") cur_.kind = v;
    else if (key_ == "name") cur_.name = v;
    else if (key_ == "cat") cur_.cat = v;
    else if (key_ == "sha") cur_.sha = v;
    return true;
  }
  bool key(std::string_view k, bool whole) override {
    if (depth_ == 1) filesNext_ = whole && k == "files";
    else if (inEntry()) key_ = whole ? std::string(k) : std::string();
    return true;
  }
  bool startObject() override { return begin(Kind::Object) && enter(); }
  bool startArray() override { return begin(Kind::Array) && enter(); }
  bool endObject() override {
    --depth_;
    if (inFiles_ && depth_ == kFilesDepth) {
      if (out_.size() == kMaxManifestEntries) return false;
      out_.push_back(std::move(cur_));
    }
    return true;
  }
  bool endArray() override {
    --depth_;
    if (inFiles_ && depth_ == kFilesDepth - 1) inFiles_ = false;
    return true;
  }

 private:
  enum class Kind { Scalar, Object, Array };
  // Open containers while reading the elements of "files": the root object
  // and the array; the members of an entry lie one deeper.
  static constexpr int kFilesDepth = 2;

  bool inEntry() const { return inFiles_ && depth_ == kFilesDepth + 1; }
  // A string member of an entry that the client uses.
  bool wanted() const {
    return inEntry() && (key_ == "path" || key_ == "kind" || key_ == "name" || key_ == "cat" || key_ == "sha");
  }
  bool enter() {
    ++depth_;
    return true;
  }

  // Called as every value begins. The root must be an object and every
  // element of "files" an object; a later "files" replaces an earlier one, as
  // it would in a parsed object (and spoils the manifest when no array).
  bool begin(Kind kind) {
    if (depth_ == 0) return kind == Kind::Object;
    if (depth_ == 1 && filesNext_) {
      filesNext_ = false;
      out_.clear();
      inFiles_ = sawFiles_ = kind == Kind::Array;
      return true;
    }
    if (inFiles_ && depth_ == kFilesDepth) {
      if (kind != Kind::Object) return false;
      cur_ = RemoteFile();
      key_.clear();
    }
    return true;
  }

  std::vector<RemoteFile>& out_;
  RemoteFile cur_;   // the entry being read
  std::string key_;  // the entry's member being read
  int depth_ = 0;
  bool filesNext_ = false;  // the next value at depth 1 is the root's "files"
  bool inFiles_ = false;    // inside the root's "files" array
  bool sawFiles_ = false;
};

}  // namespace

bool decodeManifest(std::string_view text, std::vector<RemoteFile>& files) {
  ManifestReader reader(files);
  JsonScanner scan(reader, kMaxManifestDepth);
  const bool ok = scan.feed(text) && scan.finish() && reader.sawFiles();
  if (!ok) files.clear();
  return ok;
}

std::string encodeOnlineFile(const OnlineFile& f) {
  Json files = Json::object();
  for (const auto& [path, rec] : f.files) {
    Json r{{"sha", rec.sha}};
    // Written only when true; decodeOnlineFile reads a missing key as false.
    if (rec.own) r["own"] = true;
    files[path] = r;
  }
  // File names may hold bytes that are not valid UTF-8. They are replaced, because dump would
  // otherwise throw.
  return Json{{"files", files}, {"last", f.last}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

OnlineFile decodeOnlineFile(const std::string& text) {
  OnlineFile f;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return f;
  if (j.contains("last") && j["last"].is_number_integer()) f.last = j["last"].get<int64_t>();
  if (j.contains("files") && j["files"].is_object()) {
    for (const auto& [path, r] : j["files"].items()) {
      if (!r.is_object()) continue;
      OnlineRec rec;
      // Without a readable sha the record keeps an empty one. That matches no valid checksum, so
      // the next sync fetches the file again.
      if (r.contains("sha") && r["sha"].is_string()) rec.sha = r["sha"].get<std::string>();
      rec.own = r.contains("own") && r["own"].is_boolean() && r["own"].get<bool>();
      f.files[path] = rec;
    }
  }
  return f;
}

Json onlineStatusJSON(const OnlineStatus& s) {
  Json j{{"running", s.running}, {"mode", s.mode},     {"done", s.done},       {"total", s.total},
         {"added", s.added},     {"removed", s.removed}, {"unchanged", s.unchanged}, {"failed", s.failed},
         {"last", s.last},       {"file", s.file},     {"bytes", s.bytes}};
  // err and notes are left out when empty, so a reader must not expect the keys.
  if (!s.err.empty()) j["err"] = s.err;
  if (!s.notes.empty()) j["notes"] = s.notes;
  return j;
}

Online::Online(OnlineDeps deps) : d_(std::move(deps)) {
  std::ifstream in(toPath(d_.dataDir + "/online.json"), std::ios::binary);
  if (in) f_ = decodeOnlineFile(std::string(std::istreambuf_iterator<char>(in), {}));
  st_.last = f_.last;
}

std::string Online::onlineDir() const { return pathText(toPath(d_.dataDir) / "library" / "online"); }

bool Online::ready() const { return !d_.account->base().empty() && !d_.account->credential().empty(); }

OnlineStatus Online::status() const {
  // Returns a copy made under the lock, so the caller sees one consistent state while a run
  // continues.
  std::lock_guard lock(mu_);
  return st_;
}
OnlineFile Online::record() const {
  std::lock_guard lock(mu_);
  return f_;
}
int Online::nClothing() const {
  std::lock_guard lock(mu_);
  return nClothing_;
}
int Online::nLogos() const {
  std::lock_guard lock(mu_);
  return nLogos_;
}

// change runs with mu_ held. The mutex is not recursive, so change must not call a method that
// locks it.
void Online::set(const std::function<void(OnlineStatus&)>& change) {
  std::lock_guard lock(mu_);
  change(st_);
}

void Online::reset(const std::string& mode) {
  std::lock_guard lock(mu_);
  // The time of the last sync outlives the reset, so an upload or a failed sync does not blank it.
  int64_t last = st_.last;
  st_ = OnlineStatus();
  st_.running = true;
  st_.mode = mode;
  st_.last = last;
}

// Applies the last change with running false, then frees the run.
void Online::finish(const std::function<void(OnlineStatus&)>& change) {
  {
    std::lock_guard lock(mu_);
    change(st_);
    st_.running = false;
    st_.file.clear();
    st_.bytes = 0;
  }
  // Released only after the status is final. Otherwise the next run could claim the slot and have
  // its fresh status overwritten.
  release();
}

void Online::saveLocked() {
  // A background save: the records stay current in memory and the next save
  // writes them; the failure is logged, not lost.
  std::string err;
  if (!writeFileReplace(d_.dataDir + "/online.json", encodeOnlineFile(f_), 0600, &err))
    logLine("online.json nicht schreibbar: " + err);
}

std::string Online::fetchManifest(std::vector<RemoteFile>& files) {
  // Read as it arrives: only the entries are kept, never the text.
  std::string sinkErr;
  size_t read = 0;
  ManifestReader reader(files);
  JsonScanner scan(reader, kMaxManifestDepth);
  Call c;
  c.pathQuery = "/api/v1/content/manifest";
  c.deadline = kManifestDeadline;
  c.sink = [&](const char* d, size_t n) {
    read += n;
    if (read > kMaxManifest || !scan.feed(d, n)) {
      sinkErr = "Unerwartete Antwort des Servers";
      return false;
    }
    return true;
  };
  std::string err = perform(d_.account->base(), d_.account->credential(), c, sinkErr);
  if (err.empty() && !(scan.finish() && reader.sawFiles())) err = "Unerwartete Antwort des Servers";
  if (!err.empty()) files.clear();
  return err;
}

std::string Online::download(const RemoteFile& f) {
  if (!validSHA256(f.sha)) return "ungültige Prüfsumme im Verzeichnis des Servers";
  std::string sinkErr;
  Call c;
  c.pathQuery = queryPath(f.path);
  c.deadline = std::chrono::duration_cast<std::chrono::seconds>(kFileDeadline);
  auto progress = [this](size_t n) {
    std::lock_guard lock(mu_);
    st_.bytes += int64_t(n);
  };

  if (f.kind == "logo") {
    auto id = onlineLogoID(f.path);
    if (!id) return "Pfad liegt außerhalb der Designs, nicht übernommen";
    std::string bytes;
    c.sink = [&](const char* d, size_t n) {
      if (bytes.size() + n > kMaxLogo) {
        sinkErr = "Datei zu groß";
        return false;
      }
      bytes.append(d, n);
      progress(n);
      return true;
    };
    std::string err = perform(d_.account->base(), d_.account->credential(), c, sinkErr);
    if (!err.empty()) return err;
    Sha256 h;
    h.add(bytes.data(), bytes.size());
    if (h.hex() != f.sha) return "Prüfsumme stimmt nicht";
    return d_.assets->PutOnline(*id, f.name, f.cat, bytes);
  }

  auto local = onlineClothingPath(onlineDir(), f.path);
  if (!local) return "Pfad liegt außerhalb des Online-Ordners, nicht übernommen";
  std::error_code ec;
  fs::create_directories(toPath(*local).parent_path(), ec);
  if (ec) return ec.message();
  // Through a temporary file of its own beside the place (never following
  // an entry already at a name) and a rename once the checksum matched.
  return replaceFileWith(*local, 0644, [&](int fd) {
    Sha256 h;
    uint64_t written = 0;
    // Streamed: each piece is hashed and written as it arrives, so a large
    // file never sits in memory.
    c.sink = [&](const char* d, size_t n) {
      if (written + n > kMaxClothing) {
        sinkErr = "Datei zu groß";
        return false;
      }
      h.add(d, n);
      if (!writeAllTo(fd, d, n).empty()) {
        sinkErr = "Schreiben fehlgeschlagen";
        return false;
      }
      written += n;
      progress(n);
      return true;
    };
    std::string err = perform(d_.account->base(), d_.account->credential(), c, sinkErr);
    if (err.empty() && h.hex() != f.sha) err = "Prüfsumme stimmt nicht";
    return err;
  });
}

bool Online::beginSync() {
  bool expected = false;
  // Exactly one caller can change the flag from false to true. A refused caller returns without
  // touching the status of the active run.
  if (!busy_.compare_exchange_strong(expected, true)) return false;
  reset("sync");
  return true;
}

std::string Online::Sync() {
  if (!beginSync()) return "Es läuft schon ein Abgleich.";
  return runSync();
}

std::string Online::localKey(const std::string& path, bool logo) const {
  if (logo) {
    auto id = onlineLogoID(path);
    return id ? "logo:" + *id : std::string();
  }
  auto local = onlineClothingPath(onlineDir(), path);
  // Case-blind: Windows folds case in file names, so X.ydd and x.ydd are one file there.
  return local ? "file:" + lowerASCII(*local) : std::string();
}

std::string Online::runSync() {
  std::vector<RemoteFile> manifest;
  if (std::string err = fetchManifest(manifest); !err.empty()) {
    finish([&](OnlineStatus& s) { s.err = err; });
    return err;
  }
  std::map<std::string, const RemoteFile*> byPath;
  // Local place -> the manifest path that has it. Two remote paths can name
  // one local file ("clothing/a/x.ydd" and "a/x.ydd", names differing only
  // in case on Windows, "logos/<id>.png" and "<id>"): the first one in
  // manifest order keeps it, the others are not written.
  std::map<std::string, std::string> owner;
  int logos = 0, clothing = 0;
  for (const RemoteFile& f : manifest) {
    byPath.emplace(f.path, &f);
    (f.kind == "logo" ? logos : clothing)++;
    if (std::string key = localKey(f.path, f.kind == "logo"); !key.empty()) owner.emplace(key, f.path);
  }
  std::vector<const RemoteFile*> todo;
  {
    std::lock_guard lock(mu_);
    nLogos_ = logos;
    nClothing_ = clothing;
    for (const RemoteFile& f : manifest) {
      auto it = f_.files.find(f.path);
      if (it == f_.files.end() || it->second.sha != f.sha) todo.push_back(&f);
    }
    st_.total = int(todo.size());
  }

  bool clothingChanged = false;
  for (const RemoteFile* f : todo) {
    set([&](OnlineStatus& s) {
      s.file = lastElement(f->path);
      s.bytes = 0;
    });
    const std::string key = localKey(f->path, f->kind == "logo");
    const auto held = owner.find(key);
    std::string err = !key.empty() && held != owner.end() && held->second != f->path
                          ? "benennt dieselbe Datei wie " + held->second + ", nicht übernommen"
                          : download(*f);
    std::lock_guard lock(mu_);
    st_.done++;
    if (err.empty()) {
      st_.added++;
      if (f->kind != "logo") clothingChanged = true;
      f_.files[f->path] = OnlineRec{f->sha, false};
      if (f_.files.size() % kSaveEvery == 0) saveLocked();
      continue;
    }
    st_.failed++;
    if (st_.notes.size() < kMaxNotes) st_.notes.push_back(lastElement(f->path) + ": " + err);
    if (err == kRelogin) {
      st_.err = err;
      st_.running = false;
      st_.file.clear();
      release();
      return err;
    }
  }

  std::vector<std::pair<std::string, OnlineRec>> gone;
  {
    std::lock_guard lock(mu_);
    for (const auto& [path, rec] : f_.files)
      if (!byPath.count(path)) gone.emplace_back(path, rec);
  }
  for (const auto& [path, rec] : gone) {
    const bool logo = path.rfind("logos/", 0) == 0;
    // A local copy that a path still in the manifest names stays.
    if (!rec.own && !owner.count(localKey(path, logo))) {
      if (logo) {
        if (auto id = onlineLogoID(path)) {
          if (std::string err = d_.assets->DeleteOnline(*id); !err.empty()) {
            // The record stays, so the next sync tries again.
            std::lock_guard lock(mu_);
            if (st_.notes.size() < kMaxNotes) st_.notes.push_back(lastElement(path) + ": " + err);
            continue;
          }
        }
      } else if (auto local = onlineClothingPath(onlineDir(), path)) {
        std::error_code ec;
        if (fs::remove(toPath(*local), ec)) clothingChanged = true;
      }
    }
    std::lock_guard lock(mu_);
    f_.files.erase(path);
    st_.removed++;
  }

  const int64_t now = nowUnix();
  {
    std::lock_guard lock(mu_);
    f_.last = now;
    saveLocked();
  }
  if (clothingChanged) {
    const std::string root = pathText(toPath(d_.dataDir) / "library");
    (void)d_.lib->AddRoot(root);
    std::thread([lib = d_.lib, root] { lib->ScanRoot(root); }).detach();
  }
  finish([&](OnlineStatus& s) {
    s.last = now;
    s.unchanged = std::max(0, nClothing_ + nLogos_ - s.added - s.failed);
  });
  return "";
}

// Uses the same flag as beginSync, so an upload and a sync exclude each other.
bool Online::beginUpload() {
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) return false;
  reset("upload");
  return true;
}

std::string Online::put(const std::string& src, const std::string& path, const std::string& name,
                        const std::string& cat, uint64_t length) {
  std::string q = queryPath(path);
  // Clothing jobs pass an empty name and cat, which leaves both parameters out; logo jobs pass the
  // asset's values.
  if (!name.empty()) q += "&name=" + formEscape(name);
  if (!cat.empty()) q += "&cat=" + formEscape(cat);
  Call c;
  c.method = "PUT";
  c.pathQuery = q;
  c.deadline = std::chrono::duration_cast<std::chrono::seconds>(kFileDeadline);
  c.upload = src;
  c.length = length;
  c.progress = [this](uint64_t sent) {
    std::lock_guard lock(mu_);
    // Assigned, not added as in download, because perform reports the total sent so far.
    st_.bytes = int64_t(sent);
  };
  std::string sinkErr;
  return perform(d_.account->base(), d_.account->credential(), c, sinkErr);
}

void Online::runUpload(const std::vector<std::string>& ids, bool all, bool allLogos) {
  std::vector<RemoteFile> manifest;
  if (std::string err = fetchManifest(manifest); !err.empty()) {
    finish([&](OnlineStatus& s) { s.err = err; });
    return;
  }
  std::map<std::string, std::string> remote;
  for (const RemoteFile& f : manifest) remote[f.path] = f.sha;

  struct Job {
    std::string src, path, name, cat;
    bool logo = false;
  };
  std::vector<Job> jobs;
  std::vector<ItemPtr> chosen;
  if (all) {
    for (const ItemPtr& it : d_.lib->Items())
      if (!d_.lib->IsWork(it->root)) chosen.push_back(it);
  } else {
    for (const std::string& id : ids)
      if (ItemPtr it = d_.lib->Find(id)) chosen.push_back(it);
  }
  const std::string fromOnline = onlineDir() + std::string(1, fs::path::preferred_separator);
  int skipped = 0;
  for (const ItemPtr& it : chosen) {
    if (!it->ydd || !it->err.empty()) {
      ++skipped;
      continue;
    }
    std::vector<std::pair<std::string, std::string>> files{{it->ydd->path, it->ydd->name}};
    for (const FileRef& a : it->alts) files.emplace_back(a.path, a.name);
    for (const TexFile& t : it->tex) files.emplace_back(t.path, t.name);
    for (const auto& [path, name] : files) {
      if (path.rfind(fromOnline, 0) == 0) continue;
      auto rp = onlinePath(*it, name);
      if (!rp) continue;
      jobs.push_back(Job{path, *rp, "", "", false});
    }
  }
  if (allLogos) {
    for (const Asset& a : d_.assets->List())
      if (!a.online) jobs.push_back(Job{d_.assets->filePath(a.id), "logos/" + a.id + ".png", a.name, a.cat, true});
  }
  set([&](OnlineStatus& s) {
    s.total = int(jobs.size());
    s.unchanged = 0;
  });

  for (const Job& j : jobs) {
    set([&](OnlineStatus& s) {
      s.file = lastElement(pathText(toPath(j.src).filename()));
      s.bytes = 0;
    });
    uint64_t length = 0;
    std::string err;
    std::string sha = fileSHA256(j.src, length, err);
    auto known = remote.find(j.path);
    if (err.empty() && known != remote.end() && known->second == sha) {
      std::lock_guard lock(mu_);
      st_.done++;
      st_.unchanged++;
      if (!f_.files.count(j.path)) f_.files[j.path] = OnlineRec{sha, true};
      continue;
    }
    if (err.empty()) err = put(j.src, j.path, j.name, j.cat, length);
    if (err == kRelogin || err.rfind("Nur Owner", 0) == 0) {
      {
        std::lock_guard lock(mu_);
        saveLocked();
      }
      finish([&](OnlineStatus& s) { s.err = err; });
      return;
    }
    std::lock_guard lock(mu_);
    st_.done++;
    if (err.empty()) {
      f_.files[j.path] = OnlineRec{sha, true};
      st_.added++;
    } else {
      st_.failed++;
      if (st_.notes.size() < kMaxNotes) st_.notes.push_back(pathText(toPath(j.src).filename()) + ": " + err);
    }
  }
  {
    std::lock_guard lock(mu_);
    saveLocked();
  }
  finish([&](OnlineStatus& s) {
    if (skipped > 0 && s.notes.size() < kMaxNotes)
      s.notes.push_back(std::to_string(skipped) + " Teile mit Fehlern wurden übersprungen.");
  });
}

// The pause starts after a sync ends, so its duration adds to the interval. A turn is skipped when
// signedIn is unset or false, when no base is configured or when another run is active. Sync's
// result is ignored here because the status already holds the error.
void Online::loop() {
  std::this_thread::sleep_for(kFirstSync);
  while (true) {
    if (d_.signedIn && d_.signedIn() && !d_.account->base().empty()) Sync();
    std::this_thread::sleep_for(kSyncEvery);
  }
}

}  // namespace vesk
