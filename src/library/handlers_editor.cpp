/*
 * Decodes an uploaded PNG and patches it into a texture file, puts a backup back, and loads and
 * stores project documents per user. Both texture handlers find the item, check indexes and root,
 * change the file under one shared mutex, and refresh the item once the mutex is free. The upload
 * is received and decoded before that lock, so a slow sender holds up no other write. The project
 * handlers share one path lookup and take neither the mutex nor the refresh. A helper that fails
 * has already filled the reply, so its caller just returns.
 */
#include "library/handlers_editor.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>

#include "core/cache.h"
#include "core/datadir.h"
#include "core/reply.h"
#include "core/router.h"
#include "core/store.h"
#include "formats/picture.h"
#include "formats/png.h"
#include "formats/texwrite.h"
#include "library/handlers_preview.h"
#include "library/item_request.h"
#include "library/library.h"
#include "library/projects.h"
#include "library/writeback.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

std::string param(const PathParams& pp, const char* name) {
  // A missing name reads as an empty string; at() would throw here.
  auto it = pp.find(name);
  return it == pp.end() ? std::string() : it->second;
}

// After the file changed: no cached preview of the item may outlive it, the
// thumbnail is drawn anew, and the reply waits for the rescan so the item
// lists already describe the new file.
void refreshItem(const EditorDeps& d, const Item& it) {
  d.cache->purgeCache("tex:" + it.id + ":");
  std::error_code ec;
  // The error code overload keeps a thumbnail that can't be removed from throwing, so the rescan
  // below still runs.
  std::filesystem::remove(toPath(d.store->ThumbPath(it.id)), ec);
  d.lib->ScanRoot(it.root);
}

// Decodes the PNG of a write-back request as it arrives: the body goes to a
// file of its own in the data folder, and its declared size is checked
// against the texture before any pixel memory is taken. Returns 0 and the
// image (with its share of the decode budget in hold), or the status of the
// reply it gave.
int receiveTexImage(const EditorDeps& d, const TexInfo& tex, BodyReader& body, Res& res, Image& img,
                    DecodeBudget::Hold& hold) {
  std::string tmp;
  int fd = createTempBeside(pathText(toPath(d.store->dir()) / "texture-upload"), ".png", 0600, tmp);
  if (fd < 0) {
    httpErr(res, 500, std::strerror(errno));
    return 500;
  }
  // Deletes the upload on every return below, success included. It refers to tmp, which is
  // declared earlier and so outlives it.
  struct Remove {
    const std::string& path;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(toPath(path), ec);
    }
  } remove{tmp};
  std::string err = writeBodyTo(fd, body);
  // The close can report a write error of its own, but an error already found while writing is
  // kept, since it came first.
  if (platform::closeFile(fd) != 0 && err.empty()) err = std::strerror(errno);
  if (err == kBodyBroken) {
    httpErr(res, 400, "Bild konnte nicht gelesen werden");
    return 400;
  }
  if (!err.empty()) {
    httpErr(res, 500, err);
    return 500;
  }
  // Opened anew so that decoding reads from the first byte.
  fd = platform::openFile(tmp, platform::OpenAs::Read);
  if (fd < 0) {
    httpErr(res, 500, std::strerror(errno));
    return 500;
  }
  // Beside the image: the mip chain made from it, the encoded levels and
  // the verification's decode of the new file.
  PictureLimits lim;
  lim.maxW = tex.W;
  lim.maxH = tex.H;
  lim.exact = true;
  lim.extraPerPixel = 12;
  lim.only = PictureType::PNG;
  int w = 0, h = 0;
  // w and h receive the picture's own size, which the message for a refused size needs.
  const PictureError r =
      decodePicture([fd](void* buf, size_t n) { return platform::readSome(fd, buf, n); }, lim, img, hold, &w, &h);
  platform::closeFile(fd);
  if (r == PictureError::TooLarge) {
    const std::string msg = writableAs(tex, w, h);
    httpErr(res, 422, msg.empty() ? "Kein gültiges PNG" : msg);
    return 422;
  }
  if (r != PictureError::None) {
    httpErr(res, 400, "Kein gültiges PNG");
    return 400;
  }
  return 0;
}

void handleTexWrite(const EditorDeps& d, const Req& req, Res& res, const PathParams& pp, BodyReader& body) {
  ItemPtr it = itemFromReq(*d.lib, pp, res);
  if (!it) return;
  const int f = parseIntOr0(param(pp, "f"));
  const int t = parseIntOr0(param(pp, "t"));
  // The order matters: f is proven valid before it indexes tex for the check of t. With two
  // texture files, f = 2 stops at the second test.
  if (f < 0 || size_t(f) >= it->tex.size() || t < 0 || size_t(t) >= it->tex[size_t(f)].textures.size())
    return httpErr(res, 404, "Textur nicht gefunden");
  const std::string path = it->tex[size_t(f)].path;
  if (!d.lib->InsideRoot(path)) return httpErr(res, 403, "Dateien außerhalb der Bibliothek werden nicht verändert.");

  Image img;
  DecodeBudget::Hold hold;
  if (receiveTexImage(d, it->tex[size_t(f)].textures[size_t(t)], body, res, img, hold) != 0) return;

  bool newBackup = false;
  {
    // Held from reading the old bytes to the swap. Otherwise a restore or a second write could
    // land in between, and this patch, built on the older bytes, would undo it.
    std::lock_guard lock(writeBackMutex());
    std::string old;
    if (auto err = readWholeFile(path, old); !err.empty()) return httpErr(res, 500, err);
    std::vector<uint8_t> patched;
    if (auto err = patchYTD(std::span(reinterpret_cast<const uint8_t*>(old.data()), old.size()), t, img, patched);
        !err.empty())
      return httpErr(res, 422, err);
    // The pixels are freed first and their share of the budget given back after, so the budget
    // never shows memory as free that is still in use.
    img = Image{};
    hold.release();
    FileStep step = swapInFile(path, old, std::string(patched.begin(), patched.end()), newBackup);
    if (!step.ok()) return httpErr(res, step.status, step.error);
  }
  refreshItem(d, *it);
  writeJSON(res, OJson{{"ok", true},
                       {"backup", pathText(toPath(backupPath(path)).filename())},
                       {"newBackup", newBackup}});
}

// Takes no texture index because the backup covers the whole file: edits to its other textures are
// rolled back too.
void handleTexRestore(const EditorDeps& d, const Req&, Res& res, const PathParams& pp) {
  ItemPtr it = itemFromReq(*d.lib, pp, res);
  if (!it) return;
  const int f = parseIntOr0(param(pp, "f"));
  if (f < 0 || size_t(f) >= it->tex.size()) return httpErr(res, 404, "Textur nicht gefunden");
  const std::string path = it->tex[size_t(f)].path;
  if (!d.lib->InsideRoot(path)) return httpErr(res, 404, "Es gibt keine Sicherung für diese Datei.");
  FileStep step;
  {
    std::lock_guard lock(writeBackMutex());
    step = restoreFile(path);
  }
  if (!step.ok()) return httpErr(res, step.status, step.error);
  refreshItem(d, *it);
  writeJSON(res, OJson{{"ok", true}});
}

// The project file a request names, or "" after replying 404.
std::string projectFromReq(const EditorDeps& d, const PathParams& pp, Res& res) {
  int f = 0, t = 0;
  ItemPtr it;
  // The lookup runs only once all three parts are valid, and f and t are filled by the same call.
  // A bad reference and an unknown item therefore end in the same 404.
  if (validProjectRef(param(pp, "id"), param(pp, "f"), param(pp, "t"), f, t)) it = d.lib->Find(param(pp, "id"));
  if (!it) {
    httpErr(res, 404, "Eintrag nicht gefunden");
    return {};
  }
  // Calling an empty std::function would throw, so without one the projects go to the folder
  // "lokal".
  return projectFile(d.store->dir(), d.userFolder ? d.userFolder() : "lokal", it->key, f, t);
}

void handleProjectGet(const EditorDeps& d, const Req&, Res& res, const PathParams& pp) {
  const std::string file = projectFromReq(d, pp, res);
  if (file.empty()) return;
  std::string bytes;
  // Any read error counts as no saved project, not just a missing file.
  if (!readWholeFile(file, bytes).empty()) return httpErr(res, 404, "Kein gespeichertes Projekt");
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(bytes), "application/json; charset=utf-8");
}

void handleProjectPut(const EditorDeps& d, const Req& req, Res& res, const PathParams& pp) {
  const std::string file = projectFromReq(d, pp, res);
  if (file.empty()) return;
  std::string_view body(req.body);
  // A document cut here usually stops being valid JSON and is refused below; only one whose excess
  // is trailing blanks still passes.
  if (body.size() > kLimitProject) body = body.substr(0, kLimitProject);
  // Checks syntax only: any JSON value passes, even a bare null, and the bytes are stored as sent.
  if (!Json::accept(body)) return httpErr(res, 400, "Ungültige Projektdaten");
  std::string err;
  if (!writeFileReplace(file, std::string(body), 0644, &err)) return httpErr(res, 500, err);
  writeJSON(res, OJson{{"ok", true}});
}

}  // namespace

void registerEditor(Router& r, const EditorDeps& d) {
  // The outer lambda borrows d for this call only; each handler it returns holds its own copy,
  // because it runs long after registerEditor has returned.
  auto bind = [&d](void (*h)(const EditorDeps&, const Req&, Res&, const PathParams&)) {
    return [d, h](const Req& req, Res& res, const PathParams& pp) { h(d, req, res, pp); };
  };
  r.addUpload("POST", "/api/tex/{id}/{f}/{t}/write",
              [d](const Req& req, Res& res, const PathParams& pp, BodyReader& body) { handleTexWrite(d, req, res, pp, body); },
              kLimitTexImage);
  r.add("POST", "/api/tex/{id}/{f}/restore",    bind(handleTexRestore));
  r.add("GET",  "/api/project/{id}/{f}/{t}",    bind(handleProjectGet));
  r.add("PUT",  "/api/project/{id}/{f}/{t}",    bind(handleProjectPut), kLimitProject);
}

}  // namespace vesk
