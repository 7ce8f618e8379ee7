// The library folder routes and the share archive.
#include "intake/handlers_share.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/datadir.h"
#include "core/reply.h"
#include "core/router.h"
#include "core/store.h"
#include "intake/deps.h"
#include "intake/paths.h"
#include "intake/runs.h"
#include "intake/share.h"
#include "library/library.h"
#include "library/names.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// 400 << 20 is 419,430,400, the most bytes of one upload that are written.
constexpr size_t kLimitUpload = size_t(400) << 20;

std::string libraryDir(const IntakeDeps& s) { return pathText(toPath(s.store->dir()) / "library"); }

void replyOK(Res& res) {
  OJson j;
  j["ok"] = true;
  writeJSON(res, j);
}

// Returns at once. The detached thread owns a shared pointer to the library and a copy of the
// path, so both last until the scan ends.
void scanLater(const IntakeDeps& s, const std::string& dir) {
  std::thread([l = s.lib, dir] { l->ScanRoot(dir); }).detach();
}

// Roots for which this holds are the ones handleLibPack copies in, and the ones that make
// handleShare refuse.
bool outsideData(const IntakeDeps& s, const std::string& root) { return !pathInside(root, s.store->dir()); }

// The folder form (library/nesting.h) of the data folder as it lies below
// `folder` when it does (real paths compared, so also through a link); "".
// Its files are the program's own library and never copied into it.
std::string dataFolderBelow(const IntakeDeps& s, const std::string& folder) {
  const std::string rel = realRelative(s.store->dir(), folder);
  return rel.empty() ? std::string() : folderForm(pathText(toPath(folder) / toPath(rel)));
}

void handleLibImport(const IntakeDeps& s, const Req& req, Res& res) {
  Json body;
  if (!readJSON(req, res, kLimitForm, body)) return;
  auto p = body.is_object() ? body.find("path") : body.end();
  if (!body.is_object() || p == body.end() || !p->is_string() || p->get<std::string>().empty())
    return httpErr(res, 400, "Ungültige Anfrage");
  const std::string folder = cleanPath(p->get<std::string>());
  std::error_code ec;
  if (!fs::is_directory(toPath(folder), ec)) return httpErr(res, 400, "Dieser Ordner existiert nicht.");
  // Compared as written and as the system resolves it: a link to the data
  // folder or into a root names the same files.
  const std::string real = platform::realPath(folder);
  if (s.lib->InsideRoot(pathText(toPath(folder) / "x")) || pathInside(folder, s.store->dir()) ||
      (!real.empty() && (s.lib->InsideRoot(pathText(toPath(real) / "x")) || realInside(real, s.store->dir()))))
    return httpErr(res, 400, "Dieser Ordner ist schon in der Datenbank.");
  const std::string target = importTarget(libraryDir(s), folder);
  std::vector<std::string> skip;
  if (std::string own = dataFolderBelow(s, folder); !own.empty()) skip.push_back(own);
  // A trial run says what the copy would take before anything is written:
  // the files and bytes still missing in the app and the space left for them.
  if (auto d = body.find("dry"); d != body.end() && d->is_boolean() && d->get<bool>()) {
    const CopySize c = measureCopy(folder, target, skip);
    if (c.seen == 0) return httpErr(res, 400, "In diesem Ordner liegen keine .ydd- oder .ytd-Dateien.");
    OJson j;
    j["ok"] = true;
    j["files"] = c.files;
    j["bytes"] = c.bytes;
    j["free"] = platform::freeSpace(s.store->dir());
    return writeJSON(res, j);
  }
  const bool created = !fs::exists(toPath(target), ec);
  const TreeCopy r = copyTree(folder, target, skip);
  // Only a target this call created and left empty goes again: an earlier
  // complete copy of the same folder stays.
  auto dropEmpty = [&] {
    std::error_code rec;
    if (created && fs::is_directory(toPath(target), rec) && fs::is_empty(toPath(target), rec)) fs::remove(toPath(target), rec);
  };
  if (!r.err.empty()) {
    dropEmpty();
    return httpErr(res, 500, "Kopieren fehlgeschlagen: " + r.err);
  }
  if (r.seen == 0) {
    dropEmpty();
    return httpErr(res, 400, "In diesem Ordner liegen keine .ydd- oder .ytd-Dateien.");
  }
  if (std::string err = s.lib->AddRoot(target); !err.empty()) return httpErr(res, 500, err);
  scanLater(s, target);
  OJson j;
  j["ok"] = true;
  j["copied"] = r.copied;
  writeJSON(res, j);
}

// The batch folder name: only A-Z, a-z, 0-9, '_' and '-'; "import" when empty.
std::string safeBatch(const std::string& batch) {
  // "Sommer 2/b" becomes "Sommer2b" and "../" becomes "import". As dots and slashes are dropped,
  // the result is always one folder name directly below the library folder.
  std::string out;
  for (char c : batch)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
  return out.empty() ? "import" : out;
}

// Tries to give one more file of a batch its place: the first free one of
// dir/rel, dir/2/rel, dir/3/rel, ... Two files of one path in one drop (two
// dropped folders of the same name) are both kept this way; a file already in
// the batch is never replaced. "" or the system's message.
constexpr int kSamePathCopies = 100;

std::string placeInBatch(const fs::path& dir, const std::string& rel, const std::string& tmp) {
  for (int n = 1; n <= kSamePathCopies; ++n) {
    const fs::path target = n == 1 ? dir / toPath(rel) : dir / toPath(std::to_string(n)) / toPath(rel);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return ec.message();
    const int e = platform::renameNoReplace(tmp, pathText(target));
    if (e == 0) return "";
    if (e != EEXIST) return std::strerror(e);
  }
  return "Die Datei " + pathText(toPath(rel).filename()) + " liegt in diesem Stapel schon " +
         std::to_string(kSamePathCopies) + "-mal.";
}

void handleLibUpload(const IntakeDeps& s, const Req& req, Res& res, BodyReader& body) {
  // The name may carry the file's folders inside the drop ("male/jbib_000_u.ydd"):
  // they are kept, so files of one name from different folders all arrive,
  // and the folder names still tell the scanner the gender.
  const auto rel = safeRelPath(req.get_param_value("name"));
  if (!rel || !isClothFile(pathText(toPath(*rel).filename()))) return httpErr(res, 400, "Nur .ydd- und .ytd-Dateien");
  const fs::path dir = toPath(libraryDir(s)) / toPath(safeBatch(req.get_param_value("batch")));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return httpErr(res, 500, ec.message());
  // Written whole under a temporary name of its own in the batch folder,
  // then renamed: the scanner never sees a half-written file, and two files
  // of one name arriving at once never share a temporary file.
  std::string tmp;
  std::string err = fillTempBeside(pathText(dir / toPath(*rel).filename()), ".tmp", 0644,
                                   [&](int fd) { return writeBodyTo(fd, body); }, tmp);
  if (err.empty()) err = placeInBatch(dir, *rel, tmp);
  if (!err.empty()) {
    if (!tmp.empty()) fs::remove(toPath(tmp), ec);
    return httpErr(res, 500, err);
  }
  replyOK(res);
}

void handleLibFinish(const IntakeDeps& s, const Req&, Res& res) {
  const std::string lib = libraryDir(s);
  if (std::string err = s.lib->AddRoot(lib); !err.empty()) return httpErr(res, 500, err);
  scanLater(s, lib);
  replyOK(res);
}

void handleLibClear(const IntakeDeps& s, const Req&, Res& res) {
  if (std::string err = s.lib->ClearRoots(); !err.empty()) return httpErr(res, 500, err);
  if (std::string err = s.store->ClearHidden(); !err.empty()) return httpErr(res, 500, err);
  replyOK(res);
}

void handleLibPack(const IntakeDeps& s, const Req&, Res& res) {
  int folders = 0, copied = 0;
  const std::vector<std::string> roots = s.store->Roots();
  for (const auto& root : roots) {
    std::error_code ec;
    if (!outsideData(s, root) || !fs::is_directory(toPath(root), ec)) continue;
    const std::string target = importTarget(libraryDir(s), root);
    const auto items = s.lib->ItemsOf(root);
    // A root inside this one is packed as a root of its own (before or after
    // this one): copied here too, its pieces would be in the library twice.
    // The data folder inside it is the program's own library.
    std::vector<std::string> skip = nestedForms(root, roots);
    if (std::string own = dataFolderBelow(s, root); !own.empty()) skip.push_back(own);
    const TreeCopy r = copyTree(root, target, skip);
    if (!r.err.empty()) return httpErr(res, 500, "Kopieren fehlgeschlagen: " + r.err);
    const std::string oldHash = shortHash(s.store->tag(root), 6);
    const std::string newHash = shortHash(s.store->tag(target), 6);
    for (const auto& it : items)
      if (it->key.rfind(oldHash, 0) == 0) (void)s.store->MoveMeta(it->key, newHash + it->key.substr(oldHash.size()));
    if (std::string err = s.lib->AddRoot(target); !err.empty()) return httpErr(res, 500, err);
    std::string around;
    if (std::string err = s.lib->RemoveRoot(root, around); !err.empty()) return httpErr(res, 500, err);
    scanLater(s, target);
    if (!around.empty()) scanLater(s, around);
    ++folders;
    copied += r.copied;
  }
  OJson j;
  j["ok"] = true;
  j["folders"] = folders;
  j["copied"] = copied;
  writeJSON(res, j);
}

void handleShareInfo(const IntakeDeps& s, const Req&, Res& res) {
  int outside = 0;
  for (const auto& r : s.store->Roots())
    if (outsideData(s, r)) ++outside;
  int64_t bytes = 0;
  walkFiles(libraryDir(s), [&](const std::string& path, const std::string&) {
    std::error_code ec;
    const auto n = fs::file_size(toPath(path), ec);
    if (!ec) bytes += int64_t(n);
    return true;
  });
  OJson j;
  j["outside"] = outside;
  j["bytes"] = bytes;
  j["dir"] = s.store->dir();
  writeJSON(res, j);
}

void handleShare(const IntakeDeps& s, const Req&, Res& res) {
  const std::string program = platform::executablePath();
  if (program.empty()) return httpErr(res, 500, "Programmdatei nicht gefunden");
  for (const auto& r : s.store->Roots())
    if (outsideData(s, r))
      return httpErr(res, 409, "Einige Ordner liegen noch außerhalb der App. Klicke zuerst auf „In App speichern“.");
  char day[16] = "00000000";
  std::tm tm{};
  if (platform::localTime(std::time(nullptr), tm)) std::strftime(day, sizeof day, "%Y%m%d", &tm);
  res.set_header("Content-Disposition", std::string("attachment; filename=\"VESK-Studio_") + day + ".zip\"");
  res.set_header("Cache-Control", "no-store");
  const std::string data = s.store->dir();
  auto runs = s.runs;
  res.set_chunked_content_provider("application/zip", [program, data, runs](size_t, httplib::DataSink& sink) {
    // The totals come from a walk that only reads sizes, so the page can show
    // how far the archive is.
    int64_t files = 1, total = 0;
    std::error_code ec;
    total += int64_t(fs::file_size(toPath(program), ec));
    walkFiles(data, [&](const std::string& path, const std::string& rel) {
      if (leftOutOfShare(rel)) return true;
      std::error_code fec;
      const auto n = fs::file_size(toPath(path), fec);
      if (!fec) {
        ++files;
        total += int64_t(n);
      }
      return true;
    });
    RunClaim claim(runs->share);
    if (claim.ok()) runs->share.setTotals(files, total);
    const std::string err = writeShareZip(
        program, data, [&sink](const char* p, size_t n) { return sink.is_writable() && sink.write(p, n); },
        [&](int64_t n) {
          if (claim.ok()) runs->share.addFile(n);
          return true;
        });
    // An archive cut short must not look complete: without the final chunk
    // the browser reports the download as failed.
    if (!err.empty()) return false;
    sink.done();
    return true;
  });
}

}  // namespace

void registerShare(Router& r, const IntakeDeps& s) {
  auto on = [&r, &s](const char* method, const char* pattern, void (*fn)(const IntakeDeps&, const Req&, Res&)) {
    r.add(method, pattern, [s, fn](const Req& req, Res& res, const PathParams&) { fn(s, req, res); });
  };
  on("POST", "/api/lib/import",      handleLibImport);
  r.addUpload("POST", "/api/lib/upload", [s](const Req& req, Res& res, const PathParams&, BodyReader& body) {
    handleLibUpload(s, req, res, body);
  }, kLimitUpload);
  on("POST", "/api/lib/finish",      handleLibFinish);
  on("POST", "/api/lib/clear",       handleLibClear);
  on("POST", "/api/lib/pack",        handleLibPack);
  on("GET",  "/api/share/info",      handleShareInfo);
  on("GET",  "/api/share/progress",  [](const IntakeDeps& s, const Req&, Res& res) { writeJSON(res, s.runs->share.json()); });
  on("GET",  "/api/share",           handleShare);
}

}  // namespace vesk
