// The import routes. A picked folder is analysed in place; dropped files are
// first uploaded one by one into a session folder below "import-tmp". A run
// copies the new and changed pieces into the import root piece by piece, so a
// stopped run leaves only whole pieces behind.
#include "intake/handlers_import.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/datadir.h"
#include "core/reply.h"
#include "core/router.h"
#include "core/store.h"
#include "intake/deps.h"
#include "intake/importer.h"
#include "intake/paths.h"
#include "intake/runs.h"
#include "library/library.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// This is 400 MiB (400 shifted left by 20 bits). size_t(400) makes the shift happen in size_t
// instead of int.
constexpr size_t kLimitUpload = size_t(400) << 20;
constexpr size_t kLimitCancel = 4096;

// The upload area lies beside the library folder, not in it, so a scan of the library folder does
// not meet files still waiting for a run.
std::string uploadArea(const IntakeDeps& s) { return pathText(toPath(s.store->dir()) / "import-tmp"); }
std::string libraryDir(const IntakeDeps& s) { return pathText(toPath(s.store->dir()) / "library"); }

// The members path and session of a request body; a body that is not JSON
// leaves both empty.
void readImpReq(const Req& req, size_t limit, std::string& path, std::string& session) {
  // A body longer than the limit is cut, which normally leaves broken JSON. The parse below does
  // not throw but yields a value that is no object, so both strings stay as the caller set them.
  const std::string body = req.body.substr(0, limit);
  Json j = Json::parse(body, nullptr, false);
  if (!j.is_object()) return;
  if (auto it = j.find("path"); it != j.end() && it->is_string()) path = it->get<std::string>();
  if (auto it = j.find("session"); it != j.end() && it->is_string()) session = it->get<std::string>();
}

// The folder a plan or run works on and its name hint; false when there is none.
bool resolveImportDir(const IntakeDeps& s, const std::string& path, const std::string& session, std::string& dir,
                      std::string& hint) {
  std::error_code ec;
  // A session takes precedence: when both members are sent, the path is ignored. The hint stays
  // empty because the session name says nothing about the pack, so analyzeImport falls back to
  // "import".
  if (!session.empty()) {
    if (!validSession(session)) return false;
    dir = pathText(toPath(uploadArea(s)) / toPath(session));
    hint.clear();
    return fs::is_directory(toPath(dir), ec);
  }
  if (path.empty()) return false;
  dir = cleanPath(path);
  if (!fs::is_directory(toPath(dir), ec)) return false;
  hint = pathText(toPath(dir).filename());
  return true;
}

// Session, relative path and extension are all checked before a folder is created or the body is
// written. An unwanted file type is answered with ok and skipped, not with an error. The open
// formats are let through although they are not copied, because analyzeImport counts them for the
// plan.
void handleImportUpload(const IntakeDeps& s, const Req& req, Res& res, BodyReader& body) {
  const std::string session = req.get_param_value("s");
  if (!validSession(session)) return httpErr(res, 400, "Ungültige Sitzung");
  const auto rel = safeRelPath(req.get_param_value("rel"));
  if (!rel) return httpErr(res, 400, "Ungültiger Dateipfad");
  const std::string ext = lowerExt(pathText(toPath(*rel).filename()));
  if (ext != ".ydd" && ext != ".ytd" && ext != ".odd" && ext != ".otd" && ext != ".odr" && ext != ".oft") {
    OJson j;
    j["ok"] = true;
    j["skipped"] = true;
    return writeJSON(res, j);
  }
  const fs::path target = toPath(uploadArea(s)) / toPath(session) / toPath(*rel);
  std::error_code ec;
  // The error code is tested, not the return value, which is also false when the folder already
  // exists.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return httpErr(res, 500, ec.message());
  if (std::string err = writeFileFromBody(pathText(target), body);
      !err.empty())
    return httpErr(res, 500, err);
  OJson j;
  j["ok"] = true;
  writeJSON(res, j);
}

// Writes nothing to disk. The item list is dropped here; the run analyses the folder again and so
// works on its state at that time.
void handleImportPlan(const IntakeDeps& s, const Req& req, Res& res) {
  std::string path, session, dir, hint;
  readImpReq(req, kLimitForm, path, session);
  if (!resolveImportDir(s, path, session, dir, hint)) return httpErr(res, 400, "Dieser Ordner existiert nicht.");
  ImpPlan plan;
  std::vector<impItem> items;
  analyzeImport(dir, hint, importRoot(s.store->dir()), s.lib.get(), plan, items);
  writeJSON(res, impPlanJSON(plan));
}

// The claim is taken before the analysis and is held by a local until the handler returns, so a
// second run gets 409 for that whole time. Afterwards come the copy, the unhiding, the removal of
// the session folder and the rescan.
void handleImportRun(const IntakeDeps& s, const Req& req, Res& res) {
  std::string path, session, dir, hint;
  readImpReq(req, kLimitForm, path, session);
  if (!resolveImportDir(s, path, session, dir, hint)) return httpErr(res, 400, "Dieser Ordner existiert nicht.");
  RunClaim claim(s.runs->import);
  if (!claim.ok()) return httpErr(res, 409, "Es läuft schon ein Import.");
  RunProgress& prog = s.runs->import;

  ImpPlan plan;
  std::vector<impItem> items;
  analyzeImport(dir, hint, importRoot(s.store->dir()), s.lib.get(), plan, items);
  // Totals cover just the files of new and updated pieces, the same ones copyPieces reports one by
  // one, failed ones included. A run that is not stopped therefore reaches them.
  prog.setTotals(plan.Copy, plan.CopySize);

  const std::string lib = libraryDir(s);
  const std::string taggedLib = s.store->tag(lib);
  const ImpCopyResult run = copyPieces(
      items, [&prog] { return prog.stopRequested(); }, [&prog](int64_t n) { prog.addFile(n); });
  std::vector<std::string> keys;
  // The key is built from the path relative to the library folder, with forward slashes:
  // library/openiv/army/x.ydd gives "openiv/army/x.ydd". It must match the key the library uses,
  // or the piece stays hidden.
  for (const auto& t : run.mainTargets) keys.push_back(itemKey(taggedLib, toPath(t).lexically_relative(toPath(lib)).generic_string()));
  // Re-imported pieces that had been removed from view show again.
  if (!keys.empty()) (void)s.store->SetHidden(keys, false);
  // Uploaded copies are temporary and go after the run, also after a stopped one. A picked folder
  // is the user's own and stays.
  if (!session.empty()) {
    std::error_code ec;
    fs::remove_all(toPath(dir), ec);
  }
  if (run.copied > 0) {
    (void)s.lib->AddRoot(lib);
    // The scan goes on after the reply, so the thread holds its own shared pointer and its own
    // copy of the path, not references into this request.
    std::thread([l = s.lib, lib] { l->ScanRoot(lib); }).detach();
  }
  OJson j;
  j["ok"] = true;
  j["copied"] = run.copied;
  j["failed"] = run.failed;
  j["new"] = plan.New;
  j["upd"] = plan.Upd;
  j["dup"] = plan.Dup;
  j["orphan"] = plan.Orphan;
  j["unknown"] = plan.Unknown;
  j["stopped"] = run.stopped;
  writeJSON(res, j);
}

void handleImportCancel(const IntakeDeps& s, const Req& req, Res& res) {
  std::string path, session;
  readImpReq(req, kLimitCancel, path, session);
  // The check matters before the removal: an empty name would address the whole upload area. An
  // invalid or unknown session still gets ok.
  if (validSession(session)) {
    std::error_code ec;
    fs::remove_all(toPath(uploadArea(s)) / toPath(session), ec);
  }
  OJson j;
  j["ok"] = true;
  writeJSON(res, j);
}

}  // namespace

// The permitted characters exclude dots and separators, so a valid name is exactly one folder
// below the upload area. "abc123" passes; "Abc123", "abc" and the empty string do not.
bool validSession(const std::string& s) {
  if (s.size() < 6 || s.size() > 40) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void registerImport(Router& r, const IntakeDeps& s) {
  // Each route stores its own copy of the dependencies, whose shared pointers keep the components
  // alive. The references to r and s are used only during registration.
  auto on = [&r, &s](const char* method, const char* pattern, void (*fn)(const IntakeDeps&, const Req&, Res&)) {
    r.add(method, pattern, [s, fn](const Req& req, Res& res, const PathParams&) { fn(s, req, res); });
  };
  r.addUpload("POST", "/api/import/upload", [s](const Req& req, Res& res, const PathParams&, BodyReader& body) {
    handleImportUpload(s, req, res, body);
  }, kLimitUpload);
  on("POST", "/api/import/plan",     handleImportPlan);
  on("POST", "/api/import/run",      handleImportRun);
  on("POST", "/api/import/cancel",   handleImportCancel);
  on("GET",  "/api/import/progress", [](const IntakeDeps& s, const Req&, Res& res) { writeJSON(res, s.runs->import.json()); });
  // Only requests the stop: copyPieces looks at it between two pieces, so the current piece is
  // still finished.
  on("POST", "/api/import/stop",     [](const IntakeDeps& s, const Req&, Res& res) {
    OJson j;
    j["ok"] = s.runs->import.stop();
    writeJSON(res, j);
  });
}

}  // namespace vesk
