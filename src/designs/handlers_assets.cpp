#include "designs/handlers_assets.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/reply.h"
#include "core/router.h"
#include "designs/assets.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace {

void notFoundText(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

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
  r.add("POST", "/api/assets", [&store](const auto& req, auto& res, const auto&) {
    if (req.body.empty()) {
      httpErr(res, 400, "Keine Bilddaten");
      return;
    }
    // A body over the limit is cut there and then no longer decodes.
    std::string body = req.body.size() > kMaxAssetBody ? req.body.substr(0, kMaxAssetBody) : req.body;
    AssetResult out = store.Add(body, req.get_param_value("name"), req.get_param_value("cat"));
    if (!out.asset) {
      httpErr(res, 422, out.error);
      return;
    }
    writeJSON(res, assetJSON(*out.asset));
  });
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
    writeJSON(res, Json{{"added", n.added}, {"skipped", n.skipped}});
  });
  r.add("POST", "/api/assets/{id}", [&store](const auto& req, auto& res, const auto& p) {
    Json j;
    if (!readJSON(req, res, kLimitForm, j)) return;
    if (!j.is_object()) {
      httpErr(res, 400, "Ungültige Anfrage");
      return;
    }
    std::vector<std::string> tags;
    if (j.contains("tags") && j["tags"].is_array())
      for (const auto& t : j["tags"])
        if (t.is_string()) tags.push_back(t.get<std::string>());
    auto a = store.Update(p.at("id"), stringOf(j, "name"), stringOf(j, "cat"), tags);
    if (!a) {
      httpErr(res, 404, "Design nicht gefunden");
      return;
    }
    writeJSON(res, assetJSON(*a));
  });
  r.add("DELETE", "/api/assets/{id}", [&store](const auto&, auto& res, const auto& p) {
    const std::string& id = p.at("id");
    if (!validAssetID(id) || !store.Delete(id)) {
      httpErr(res, 404, "Design nicht gefunden");
      return;
    }
    writeJSON(res, Json{{"ok", true}});
  });
  r.add("GET", "/api/asset/{id}", [&store](const auto&, auto& res, const auto& p) {
    const std::string& id = p.at("id");
    if (!validAssetID(id) || !store.Has(id)) {
      notFoundText(res);
      return;
    }
    std::ifstream in(toPath(store.filePath(id)), std::ios::binary);
    if (!in) {
      notFoundText(res);
      return;
    }
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    res.status = 200;
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    // Byte ranges of a complete reply are cut by the HTTP library.
    res.set_content(std::move(bytes), "image/png");
  });
}

}  // namespace vesk
