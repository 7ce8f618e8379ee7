#pragma once
// A loopback stand-in for the online database: serves the manifest and the
// files of an in-memory content set (optionally loaded from a folder with
// "clothing/..." and "logos/<id>.png"), takes uploads, checks the bearer
// credential and records every request. Each file can be told to fail: a
// 500, a body cut short, a wrong checksum in the manifest, or a hold that
// keeps the reply waiting until release(). Runs on 127.0.0.1 on a port the
// system picks.
#include <httplib.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/fspath.h"

namespace vesk::testing {
using vesk::platform::pathText;
using vesk::platform::toPath;

enum class Fail { None, Status500, Cut, WrongSha, Hold };

struct OnlineEntry {
  OnlineEntry() = default;
  OnlineEntry(std::string b, std::string k = "clothing", std::string n = "", std::string c = "")
      : bytes(std::move(b)), kind(std::move(k)), name(std::move(n)), cat(std::move(c)) {}
  std::string bytes;
  std::string kind = "clothing";
  std::string name, cat;
  Fail fail = Fail::None;
  std::string shaOverride;  // sent in the manifest instead of the real checksum when set
};

struct OnlineSeen {
  std::string method, path, query, authorization;
  size_t bodySize = 0;
};

inline std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) s += hex[md[i] >> 4], s += hex[md[i] & 15];
  return s;
}

class OnlineServer {
 public:
  explicit OnlineServer(std::string credential = "cred-1", std::string role = "owner")
      : credential_(std::move(credential)), role_(std::move(role)) {
    http_.Get("/api/v1/content/manifest", [this](const auto& req, auto& res) { manifest(req, res); });
    http_.Get("/api/v1/content/file", [this](const auto& req, auto& res) { file(req, res); });
    http_.Put("/api/v1/content/file", [this](const auto& req, auto& res) { put(req, res); });
    // Lets a test outside this process (the browser tests) open the gate.
    http_.Post("/test/release", [this](const auto&, auto& res) {
      release();
      res.set_content("{}", "application/json");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~OnlineServer() {
    release();
    http_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void setFile(const std::string& path, OnlineEntry e) {
    std::lock_guard lock(mu_);
    files_[path] = std::make_shared<const OnlineEntry>(std::move(e));
  }
  void removeFile(const std::string& path) {
    std::lock_guard lock(mu_);
    files_.erase(path);
  }
  void setFail(const std::string& path, Fail f, std::string shaOverride = "") {
    std::lock_guard lock(mu_);
    // A new entry: a reply in flight keeps the one it started with.
    auto e = files_.count(path) ? std::make_shared<OnlineEntry>(*files_[path]) : std::make_shared<OnlineEntry>();
    e->fail = f;
    e->shaOverride = std::move(shaOverride);
    files_[path] = e;
  }
  // Every file below dir: logos/<x>.png as logos, everything else as clothing.
  void loadFolder(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string rel = std::filesystem::relative(e.path(), dir).generic_string();
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      OnlineEntry entry;
      entry.bytes = ss.str();
      if (rel.rfind("logos/", 0) == 0) {
        entry.kind = "logo";
        entry.name = pathText(e.path().stem());
        entry.cat = "Team";
      }
      setFile(rel, std::move(entry));
    }
  }
  // The manifest text itself replaced (for malformed manifests).
  void setRawManifest(std::string text) {
    std::lock_guard lock(mu_);
    rawManifest_ = std::move(text);
  }
  void setCredential(std::string c) {
    std::lock_guard lock(mu_);
    credential_ = std::move(c);
  }
  // Makes held replies wait again (hold) or lets them all go (release).
  void hold() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Blocks until a held reply is waiting.
  bool waitHeld(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return heldCv_.wait_for(lock, limit, [this] { return waiting_ > 0; });
  }

  std::vector<OnlineSeen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void forget() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }
  size_t count(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& s : seen_) n += s.method == method && s.path == path;
    return n;
  }
  std::map<std::string, OnlineEntry> files() {
    std::lock_guard lock(mu_);
    std::map<std::string, OnlineEntry> out;
    for (const auto& [p, e] : files_) out[p] = *e;
    return out;
  }

 private:
  bool authorized(const httplib::Request& req, httplib::Response& res) {
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.path, query, req.get_header_value("Authorization"), req.body.size()});
    if (req.get_header_value("Authorization") != "Bearer " + credential_) {
      res.status = 401;
      res.set_content(R"({"error": "Bitte neu anmelden."})", "application/json");
      return false;
    }
    return true;
  }
  void manifest(const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::lock_guard lock(mu_);
    if (!rawManifest_.empty()) {
      // In pieces, like the files: on Windows one send of a large text
      // fails as a whole when the reader takes longer than the time-out.
      auto text = std::make_shared<const std::string>(rawManifest_);
      res.set_content_provider(text->size(), "application/json",
                               [text](size_t off, size_t len, httplib::DataSink& sink) {
                                 return sink.write(text->data() + off, std::min<size_t>(len, 1 << 16));
                               });
      return;
    }
    Json list = Json::array();
    for (const auto& [path, e] : files_) {
      list.push_back(Json{{"path", path},
                          {"kind", e->kind},
                          {"name", e->name},
                          {"cat", e->cat},
                          {"size", e->bytes.size()},
                          {"sha", e->shaOverride.empty() ? sha256Hex(e->bytes) : e->shaOverride}});
    }
    res.set_content(Json{{"role", role_}, {"files", list}}.dump(), "application/json");
  }
  void file(const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    // Shared, not copied: a large file is held once however often it is served.
    std::shared_ptr<const OnlineEntry> e;
    {
      std::lock_guard lock(mu_);
      auto it = files_.find(req.get_param_value("path"));
      if (it == files_.end()) {
        res.status = 404;
        res.set_content(R"({"error": "Datei nicht gefunden"})", "application/json");
        return;
      }
      e = it->second;
    }
    if (e->fail == Fail::Status500) {
      res.status = 500;
      res.set_content("", "application/json");
      return;
    }
    if (e->fail == Fail::Hold) {
      std::unique_lock lock(mu_);
      ++waiting_;
      heldCv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
      --waiting_;
    }
    const bool cut = e->fail == Fail::Cut;
    const std::string* data = &e->bytes;
    // Streamed in pieces, so large files never need a second copy; a cut
    // body announces the full length, sends half and drops the connection.
    res.set_content_provider(data->size(), "application/octet-stream",
                             [e, data, cut](size_t off, size_t len, httplib::DataSink& sink) {
                               if (cut && off >= data->size() / 2) return false;
                               size_t n = std::min<size_t>(len, 1 << 16);
                               if (cut) n = std::min(n, data->size() / 2 - off);
                               return sink.write(data->data() + off, n);
                             });
  }
  void put(const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::lock_guard lock(mu_);
    if (role_ != "owner" && role_ != "admin") {
      res.status = 403;
      res.set_content(R"({"error": "Nur Owner und Admins dürfen hochladen."})", "application/json");
      return;
    }
    OnlineEntry e;
    e.bytes = req.body;
    std::string path = req.get_param_value("path");
    if (path.rfind("logos/", 0) == 0) e.kind = "logo";
    e.name = req.get_param_value("name");
    e.cat = req.get_param_value("cat");
    files_[path] = std::make_shared<const OnlineEntry>(std::move(e));
    res.set_content(R"({"ok": true})", "application/json");
  }

  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_, heldCv_;
  bool open_ = true;
  int waiting_ = 0;
  std::string credential_, role_, rawManifest_;
  std::map<std::string, std::shared_ptr<const OnlineEntry>> files_;
  std::vector<OnlineSeen> seen_;
};

}  // namespace vesk::testing
