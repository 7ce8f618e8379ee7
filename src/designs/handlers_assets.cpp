/*
 * Connects the HTTP routes for designs to the AssetStore, which does the decoding, storing and
 * index saving. The handlers check the request, call the store and turn its result into JSON or
 * into the store's own status and German message. An upload takes a detour through a temporary
 * file, so the picture need not sit in memory whole. The handlers capture the store by reference
 * and take no lock, since the store does its own locking.
 */
#include "designs/handlers_assets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/datadir.h"
#include "core/httpdate.h"
#include "core/reply.h"
#include "core/router.h"
#include "designs/assets.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace {

void notFoundText(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// A missing key and a value of another type both give "", so callers treat them alike. contains
// comes first because [] on a const Json needs a key that exists.
std::string stringOf(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

}  // namespace

void registerAssets(Router& r, AssetStore& store) {
  r.add("GET", "/api/assets", [&store](const auto&, auto& res, const auto&) {
    Json list = Json::array();
    for (const Asset& a : store.List()) list.push_back(assetJSON(a));
    writeJSON(res, list);
  });
  // The picture goes to a file of its own as it arrives and is decoded from
  // there; a body over the limit is cut there and then no longer decodes.
  r.addUpload("POST", "/api/assets", [&store](const httplib::Request& req, httplib::Response& res, const PathParams&,
                                               BodyReader& body) {
    std::string tmp;
    const int fd = createTempBeside(pathText(toPath(store.dir()) / "upload"), ".tmp", 0600, tmp);
    if (fd < 0) return httpErr(res, 500, std::strerror(errno));
    size_t got = 0;
    std::string err;
    const bool whole = body.read([&](const char* data, size_t n) {
      got += n;
      err = writeAllTo(fd, data, n);
      return err.empty();
    });
    // Closed before AddFile opens the file by name. Closing can report a late write error, but an
    // earlier message in err is kept.
    if (platform::closeFile(fd) != 0 && err.empty()) err = std::strerror(errno);
    // Deletes the upload on every return below, once AddFile has finished with it. It holds a
    // reference to tmp, so tmp must be declared before it.
    struct Remove {
      const std::string& path;
      ~Remove() {
        std::error_code ec;
        fs::remove(toPath(path), ec);
      }
    } remove{tmp};
    // A failed write can also leave whole false, so err is tested first: a full disk then gives
    // 500, not the 400 for missing image data.
    if (!err.empty()) return httpErr(res, 500, err);
    if (!whole || got == 0) return httpErr(res, 400, "Keine Bilddaten");
    AssetResult out = store.AddFile(tmp, req.get_param_value("name"), req.get_param_value("cat"));
    if (!out.asset) return httpErr(res, out.status, out.error);
    writeJSON(res, assetJSON(*out.asset));
  }, kMaxAssetBody);
  // Registered before the {id} pattern so the literal path wins.
  r.add("POST", "/api/assets/import", [&store](const auto& req, auto& res, const auto&) {
    Json j;
    if (!readJSON(req, res, kLimitForm, j)) return;
    std::string path = j.is_object() ? stringOf(j, "path") : std::string();
    if (path.empty()) {
      httpErr(res, 400, "Ungültige Anfrage");
      return;
    }
    // A folder the user picked is used as it stands, only cleaned lexically.
    fs::path dir = toPath(path).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      httpErr(res, 400, "Dieser Ordner existiert nicht.");
      return;
    }
    ImportCount n = store.ImportFolder(pathText(dir));
    if (!n.error.empty()) {
      httpErr(res, 500, n.error);
      return;
    }
    Json out{{"added", n.added}, {"skipped", n.skipped}};
    if (n.stopped) out["stopped"] = true;  // the folder was larger or deeper than one import walks
    writeJSON(res, out);
  });
  r.add("POST", "/api/assets/{id}", [&store](const auto& req, auto& res, const auto& p) {
    Json j;
    if (!readJSON(req, res, kLimitForm, j)) return;
    if (!j.is_object()) {
      httpErr(res, 400, "Ungültige Anfrage");
      return;
    }
    // Absent tags clear the list; tags that are not a list of texts are bad input.
    std::vector<std::string> tags;
    // The list is checked in full before anything is copied: ["a", 1] is refused as a whole and
    // the design stays as it was.
    if (j.contains("tags")) {
      const Json& list = j["tags"];
      if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const Json& t) { return t.is_string(); })) {
        httpErr(res, 400, "Ungültige Anfrage");
        return;
      }
      for (const auto& t : list) tags.push_back(t.get<std::string>());
    }
    // stringOf turns a missing name or cat into "", so Update cannot tell a field left out from
    // one sent empty.
    AssetResult a = store.Update(p.at("id"), stringOf(j, "name"), stringOf(j, "cat"), tags);
    if (!a.asset) {
      httpErr(res, a.status, a.error);
      return;
    }
    writeJSON(res, assetJSON(*a.asset));
  });
  r.add("DELETE", "/api/assets/{id}", [&store](const auto&, auto& res, const auto& p) {
    const std::string& id = p.at("id");
    if (!validAssetID(id)) {
      httpErr(res, 404, "Design nicht gefunden");
      return;
    }
    if (AssetResult gone = store.Delete(id); !gone.asset) {
      httpErr(res, gone.status, gone.error);
      return;
    }
    writeJSON(res, Json{{"ok", true}});
  });
  r.add("GET", "/api/asset/{id}", [&store](const auto& req, auto& res, const auto& p) {
    const std::string& id = p.at("id");
    if (!validAssetID(id) || !store.Has(id)) {
      notFoundText(res);
      return;
    }
    const std::string file = store.filePath(id);
    std::time_t mtime = 0;
    std::ifstream in(toPath(file), std::ios::binary);
    if (!in || !fileModified(file, mtime)) {
      notFoundText(res);
      return;
    }
    // 31536000 seconds are 365 days. The header is set after the 404 exits, so a miss does not
    // carry it, and before answerNotModified, so that reply can carry it too.
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    if (answerNotModified(req, res, mtime)) return;
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    res.status = 200;
    res.set_content(std::move(bytes), "image/png");
  });
}

}  // namespace vesk
