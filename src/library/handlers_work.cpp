// The work folder routes: listing, adding, removing, uploading into the
// uploads folder, rescanning and clearing; and the override routes.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "core/datadir.h"
#include "core/reply.h"
#include "core/router.h"
#include "core/cache.h"
#include "library/deps.h"
#include "core/store.h"
#include "library/handlers_work.h"
#include "library/library.h"
#include "library/work.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Uploaded files are cut at this size.
constexpr size_t kLimitUpload = size_t(400) << 20;
constexpr const char* kDefaultBatch = "upload";

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(toPath(path), ec);
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

void replyOK(Res& res) {
  Json j = Json::object();
  j["ok"] = true;
  writeJSON(res, j);
}

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The last path element of an uploaded file's name, for either separator.
std::string lastElement(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The extension from the last dot of a file name ("" without one).
std::string extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// A batch name keeps only A-Z, a-z, 0-9, '_' and '-', so it is always one
// plain folder name below the uploads folder.
std::string safeBatch(const std::string& batch) {
  std::string out;
  for (char c : batch)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
      out += c;
  return out.empty() ? kDefaultBatch : out;
}

void handleWork(const LibraryDeps& s, const Req&, Res& res) {
  const std::string ped = cleanPath(pedDir(s.store->dir()));
  std::vector<std::string> roots;
  std::map<std::string, Override> ovr;
  std::vector<std::string> all;
  s.work->snapshot(all, ovr);
  for (const auto& r : all)
    if (cleanPath(r) != ped) roots.push_back(r);
  // Overrides come from one snapshot, so the list is consistent in itself.
  const std::set<std::string> listed(roots.begin(), roots.end());
  std::vector<ItemPtr> items;
  for (const auto& it : s.lib->Items()) {
    if (!listed.count(it->root)) continue;
    auto o = ovr.find(it->key);
    items.push_back(o == ovr.end() ? it : applyOverride(it, o->second));
  }
  // A map reply (sorted keys); the item list is encoded by the library's
  // fast writer and set in place.
  std::string text = "{\"items\":" + itemsJSONText(items);
  text += ",\"roots\":" + encodeJSON(Json(roots));
  text += ",\"scan\":" + encodeJSON(scanStatusJSON(s.lib->Status()));
  text += ",\"uploads\":" + encodeJSON(Json(uploadsDir(s.store->dir())));
  text += "}\n";
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "application/json; charset=utf-8");
}

void handleWorkAdd(const LibraryDeps& s, const Req& req, Res& res) {
  Json body;
  if (!readJSON(req, res, kLimitForm, body)) return;
  std::string path;
  if (!body.is_object() || !stringMember(body, "path", path) || path.empty())
    return httpErr(res, 400, "Ungültige Anfrage");
  const std::string dir = cleanPath(path);
  if (!isFolder(dir)) return httpErr(res, 400, "Dieser Ordner existiert nicht.");
  if (std::string err = s.work->add(dir, s.store->Roots()); !err.empty()) return httpErr(res, 500, err);
  // Also for a folder that is already a root or work folder: it is rescanned.
  std::thread([lib = s.lib, dir] { lib->ScanRoot(dir); }).detach();
  replyOK(res);
}

void handleWorkRemove(const LibraryDeps& s, const Req& req, Res& res) {
  Json body;
  std::string path;
  if (decodeFirstJSON(req.body.substr(0, kLimitForm), body) && body.is_object()) (void)stringMember(body, "path", path);
  if (std::string err = s.work->remove(path); !err.empty()) return httpErr(res, 500, err);
  // A library root of the same path keeps its items: they are listed under
  // the same folder and would vanish from the library until its next scan.
  if (!contains(s.store->Roots(), path)) s.lib->Drop(path);
  replyOK(res);
}

void handleWorkUpload(const LibraryDeps& s, const Req& req, Res& res, BodyReader& body) {
  const std::string name = lastElement(req.get_param_value("name"));
  const std::string ext = lowerASCII(extension(name));
  // A NUL would end the name early at the system call and drop the extension.
  if ((ext != ".ydd" && ext != ".ytd") || name.find('\0') != std::string::npos)
    return httpErr(res, 400, "Nur .ydd- und .ytd-Dateien");
  const fs::path dir = toPath(uploadsDir(s.store->dir())) / toPath(safeBatch(req.get_param_value("batch")));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return httpErr(res, 500, ec.message());
  if (auto err = writeFileFromBody(pathText(dir / toPath(name)), body); !err.empty())
    return httpErr(res, 500, err);
  replyOK(res);
}

void handleWorkRescan(const LibraryDeps& s, const Req&, Res& res) {
  if (std::string err = s.work->addUploads(); !err.empty()) return httpErr(res, 500, err);
  s.work->startWorkScan();
  replyOK(res);
}

void handleWorkClear(const LibraryDeps& s, const Req&, Res& res) {
  const std::string ped = cleanPath(pedDir(s.store->dir()));
  if (std::string err = s.work->clear(ped); !err.empty()) return httpErr(res, 500, err);
  std::error_code ec;
  fs::remove_all(toPath(workDir(s.store->dir())), ec);
  s.cache->clear();
  // Uploads that could not be deleted are still on disk: say so instead of ok.
  if (ec) return httpErr(res, 500, ec.message());
  replyOK(res);
}

void handleOverride(const LibraryDeps& s, const Req& req, Res& res) {
  Json body;
  if (!readJSON(req, res, kLimitForm, body)) return;
  std::string id;
  Override o;
  if (!body.is_object() || !stringMember(body, "id", id) || !stringMember(body, "gender", o.gender) ||
      !stringMember(body, "slot", o.slot) || !stringMember(body, "skin", o.skin))
    return httpErr(res, 400, "Ungültige Anfrage");
  ItemPtr it = s.lib->Find(id);
  if (!it) return httpErr(res, 404, "Eintrag nicht gefunden");
  if (std::string err = s.work->setOverride(it->key, o); !err.empty()) return httpErr(res, 500, err);
  replyOK(res);
}

void handleOverrideBulk(const LibraryDeps& s, const Req& req, Res& res) {
  Json body;
  if (!readJSON(req, res, kLimitIDs, body)) return;
  std::string gender;
  // An empty gender, given explicitly, takes a set gender back (the gender
  // dialog's undo): the pieces show what their names tell again.
  const bool clears = body.is_object() && body.contains("gender") && body["gender"] == "";
  if (!body.is_object() || !stringMember(body, "gender", gender) ||
      (gender != "m" && gender != "f" && gender != "b" && !clears))
    return httpErr(res, 400, "Ungültige Anfrage");
  std::vector<std::string> ids;
  if (auto l = body.find("ids"); l != body.end() && !l->is_null()) {
    if (!l->is_array()) return httpErr(res, 400, "Ungültige Anfrage");
    for (const auto& e : *l) {
      if (!e.is_string()) return httpErr(res, 400, "Ungültige Anfrage");
      ids.push_back(e.get<std::string>());
    }
  }
  // One pass over the items instead of one search per ID.
  std::map<std::string, std::string> keyOf;  // ID -> key of its first item
  for (const auto& it : s.lib->Items()) keyOf.emplace(it->id, it->key);
  std::vector<std::string> keys;
  for (const auto& id : ids)
    if (auto k = keyOf.find(id); k != keyOf.end()) keys.push_back(k->second);
  if (std::string err = s.work->setGenders(keys, gender); !err.empty()) return httpErr(res, 500, err);
  replyOK(res);
}

}  // namespace

void registerWork(Router& r, const LibraryDeps& s) {
  auto bind = [&s](void (*h)(const LibraryDeps&, const Req&, Res&)) {
    return [s, h](const Req& req, Res& res, const PathParams&) { h(s, req, res); };
  };
  r.add("GET",  "/api/work",          bind(handleWork));
  r.add("POST", "/api/work/add",      bind(handleWorkAdd));
  r.add("POST", "/api/work/remove",   bind(handleWorkRemove));
  r.addUpload("POST", "/api/work/upload", [s](const Req& req, Res& res, const PathParams&, BodyReader& body) {
    handleWorkUpload(s, req, res, body);
  }, kLimitUpload);
  r.add("POST", "/api/work/rescan",   bind(handleWorkRescan));
  r.add("POST", "/api/work/clear",    bind(handleWorkClear));
  r.add("POST", "/api/override",      bind(handleOverride));
  r.add("POST", "/api/override/bulk", bind(handleOverrideBulk));
}

}  // namespace vesk
