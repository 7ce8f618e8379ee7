// The export routes: planning and writing a FiveM resource, and serving the
// finished zips of the exports folder.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/log.h"
#include "core/reply.h"
#include "core/store.h"
#include "core/byterange.h"
#include "core/httpdate.h"
#include "export/export.h"
#include "export/handlers_export.h"
#include "export/runs.h"
#include "library/library.h"
#include "library/work.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

constexpr const char* kJSONType = "application/json; charset=utf-8";
constexpr const char* kZipType = "application/zip";

// Answer to a real run while another one writes.
constexpr const char* kBusy = "Es läuft bereits ein Export. Warte, bis er fertig ist, oder brich ihn ab.";

std::string exportsDir(const ExportDeps& s) { return pathText(toPath(s.store->dir()) / "exports"); }

// POST /api/export: one planner for the dry run (plan only) and the real run.
void handleExport(const ExportDeps& s, const httplib::Request& req, httplib::Response& res) {
  Json body;
  if (!readJSON(req, res, kLimitIDs, body)) return;
  exportReq r;
  if (!exportReqFromJSON(body, r)) {
    httpErr(res, 400, "Ungültige Anfrage");
    return;
  }
  exportBuild b = buildExport(r.name, r.author, r.version, r.ids, s.lib->Items(),
                              [&s](const ItemPtr& it) { return s.work->withOverride(it); }, r.dry);
  if (!b.err.empty()) {
    OJson j = OJson::object();
    j["error"] = b.err;
    j["plan"] = b.plan ? planJSON(*b.plan) : OJson(nullptr);
    res.status = 409;
    res.set_content(encodeJSON(j) + "\n", kJSONType);
    return;
  }
  exportPlan plan = std::move(*b.plan);
  if (!r.dry) {
    // Dry runs stay free while a real run writes; a second real run is refused.
    ExportClaim claim(*s.runs);
    if (!claim.ok()) {
      httpErr(res, 409, kBusy);
      return;
    }
    std::string err = writeExport(b.files, exportsDir(s), r.dir, plan, s.runs.get());
    if (err == kExportCancelled) {
      logLine("Export " + plan.resource + " abgebrochen");
      OJson j = OJson::object();
      j["error"] = err;
      j["cancelled"] = true;
      res.status = 409;
      res.set_content(encodeJSON(j) + "\n", kJSONType);
      return;
    }
    if (!err.empty()) {
      logLine("Export " + plan.resource + " fehlgeschlagen: " + err);
      httpErr(res, 500, err);
      return;
    }
    logLine("Export " + plan.zip + " geschrieben (" + std::to_string(plan.files.size()) + " Dateien)");
  }
  writeJSON(res, planJSON(plan));
}

// A file name that can go into a path and a header parameter as it is: no
// control characters (a NUL would end the name early at the system call, so
// "x.zip\0.tmp" would pass the extension test) and no double quotes (they
// would end the filename parameter of Content-Disposition).
bool plainFileName(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '"') return false;
  return true;
}

// GET /api/export/progress: files and bytes the real run has written of its
// totals and the file it writes; {"running":false,...} when none runs.
void handleExportProgress(const ExportDeps& s, httplib::Response& res) {
  const ExportProgress p = s.runs->progress();
  OJson j = OJson::object();
  j["running"] = p.running;
  j["files"] = p.files;
  j["filesTotal"] = p.filesTotal;
  j["bytes"] = p.bytes;
  j["bytesTotal"] = p.bytesTotal;
  j["current"] = p.current;
  writeJSON(res, j);
}

// POST /api/export/cancel: asks the real run to stop; its own request then
// answers 409 with "cancelled". Without a run there is nothing to do.
void handleExportCancel(const ExportDeps& s, httplib::Response& res) {
  s.runs->cancel();
  writeJSON(res, OJson{{"ok", true}});
}

// GET /api/export/{name}: a zip of the exports folder by its last path
// element, as a download; ranges and If-Modified-Since work as for any file.
void handleExportZip(const ExportDeps& s, const httplib::Request& req, httplib::Response& res, const PathParams& p) {
  std::string name = p.at("name");
  if (size_t cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
  if (name.size() < 4 || !name.ends_with(".zip") || !plainFileName(name)) {
    httpErr(res, 404, "nicht gefunden");
    return;
  }
  const std::string path = pathText(toPath(exportsDir(s)) / toPath(name));
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  std::error_code ec;
  const bool regular = fs::is_regular_file(toPath(path), ec);
  const uintmax_t size = regular && !ec ? fs::file_size(toPath(path), ec) : 0;
  std::time_t mtime = 0;
  if (!regular || ec || !fileModified(path, mtime)) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  if (answerNotModified(req, res, mtime)) return;
  auto file = std::make_shared<std::ifstream>(toPath(path), std::ios::binary);
  if (!*file) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  // One range is served as 206; a start past the end as 416; several ranges
  // or a header this route does not understand get the whole file.
  byteRange range;
  if (req.has_header("Range")) range = pickByteRange(req.get_header_value("Range"), uint64_t(size));
  if (range.kind == byteRange::unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", contentRange(range, uint64_t(size)));
    return;
  }
  res.set_header("Accept-Ranges", "bytes");
  uint64_t first = 0, length = uint64_t(size);
  if (range.kind == byteRange::part) {
    res.status = 206;
    res.set_header("Content-Range", contentRange(range, uint64_t(size)));
    first = range.first;
    length = range.length;
  } else {
    res.status = 200;
  }
  if (length == 0) {
    res.set_content("", kZipType);
    return;
  }
  // Streamed in pieces of the chosen span.
  res.set_content_provider(size_t(length), kZipType,
                           [file, first](size_t at, size_t want, httplib::DataSink& sink) {
                             const size_t offset = size_t(first) + at;
                             std::vector<char> buf(std::min<size_t>(want, 1 << 16));
                             file->clear();
                             file->seekg(std::streamoff(offset));
                             file->read(buf.data(), std::streamsize(buf.size()));
                             const std::streamsize n = file->gcount();
                             if (n <= 0) return false;
                             sink.write(buf.data(), size_t(n));
                             return true;
                           });
}

}  // namespace

void registerExport(Router& r, const ExportDeps& s) {
  r.add("POST", "/api/export",
               [s](const httplib::Request& req, httplib::Response& res, const PathParams&) { handleExport(s, req, res); });
  // Ahead of /api/export/{name}, which would take "progress" for a zip name.
  r.add("GET", "/api/export/progress",
               [s](const httplib::Request&, httplib::Response& res, const PathParams&) { handleExportProgress(s, res); });
  r.add("POST", "/api/export/cancel",
               [s](const httplib::Request&, httplib::Response& res, const PathParams&) { handleExportCancel(s, res); });
  r.add("GET", "/api/export/{name}",
               [s](const httplib::Request& req, httplib::Response& res, const PathParams& p) {
                 handleExportZip(s, req, res, p);
               });
}

}  // namespace vesk
