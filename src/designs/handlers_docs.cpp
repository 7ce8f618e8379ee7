/*
 * Serves studio documents and their thumbnails over HTTP on top of Docs, which keeps them as
 * files. Every handler first passes checkPath, because kind and id turn into folder and file
 * names. Documents travel as raw text in both directions: a PUT only proves that the body is JSON,
 * and a GET returns the stored bytes unparsed.
 */
#include "designs/handlers_docs.h"

#include <chrono>

#include "core/reply.h"
#include "core/router.h"
#include "designs/docs.h"

namespace vesk {
namespace {

constexpr size_t kLimitDoc = 200u << 20;
constexpr size_t kLimitThumb = 8u << 20;

// Checks kind and id before anything touches the disk; replies and returns
// false when either is refused.
bool checkPath(const PathParams& p, httplib::Response& res, bool withID = true) {
  if (!validDocKind(p.at("kind"))) {
    httpErr(res, 404, "Unbekannte Art");
    return false;
  }
  // The list route has no {id} in its pattern and passes withID = false, as p.at would throw for
  // the absent key.
  if (withID && !validDocID(p.at("id"))) {
    httpErr(res, 400, "Ungültige Kennung");
    return false;
  }
  return true;
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void registerDocs(Router& r, Docs& docs) {
  r.add("GET", "/api/docs/{kind}", [&docs](const auto&, auto& res, const auto& p) {
    if (!checkPath(p, res, false)) return;
    Json list = Json::array();
    for (const DocInfo& d : docs.list(p.at("kind")))
      list.push_back(Json{{"id", d.id}, {"name", d.name}, {"updated", d.updated}, {"count", d.count}, {"thumb", d.thumb}});
    writeJSON(res, list);
  });
  r.add("GET", "/api/doc/{kind}/{id}", [&docs](const auto&, auto& res, const auto& p) {
    if (!checkPath(p, res)) return;
    std::string bytes;
    if (!docs.read(p.at("kind"), p.at("id"), bytes)) {
      httpErr(res, 404, "Nicht gefunden");
      return;
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(bytes), "application/json; charset=utf-8");
  });
  r.add("GET", "/api/doc/{kind}/{id}/thumb", [&docs](const auto&, auto& res, const auto& p) {
    if (!checkPath(p, res)) return;
    std::string bytes;
    if (!docs.readThumb(p.at("kind"), p.at("id"), bytes)) {
      httpErr(res, 404, "Kein Vorschaubild");
      return;
    }
    res.status = 200;
    // no-cache lets a browser keep the picture but makes it ask again before use, since a PUT can
    // replace the thumbnail under the same URL.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(bytes), "image/png");
  });
  r.add("PUT", "/api/doc/{kind}/{id}", [&docs](const auto& req, auto& res, const auto& p) {
    if (!checkPath(p, res)) return;
    // A body over the limit is cut there and then fails the JSON check.
    std::string_view body(req.body);
    if (body.size() > kLimitDoc) body = body.substr(0, kLimitDoc);
    // accept checks the syntax without building a tree. Any JSON value passes, not just an object;
    // an empty body does not.
    if (!Json::accept(body)) {
      httpErr(res, 400, "Ungültige Daten");
      return;
    }
    if (!docs.store(p.at("kind"), p.at("id"), std::string(body))) {
      httpErr(res, 500, "Speichern nicht möglich");
      return;
    }
    writeJSON(res, Json{{"ok", true}, {"t", nowMillis()}});
  }, kLimitDoc);
  r.add("PUT", "/api/doc/{kind}/{id}/thumb", [&docs](const auto& req, auto& res, const auto& p) {
    if (!checkPath(p, res)) return;
    std::string_view body(req.body);
    if (body.size() > kLimitThumb) body = body.substr(0, kLimitThumb);
    // The length test comes first, since substr(1, 3) throws on an empty body. Byte 0 is skipped
    // and only the three letters after it are compared.
    if (body.size() < 8 || body.substr(1, 3) != "PNG") {
      httpErr(res, 400, "Kein PNG");
      return;
    }
    docs.storeThumb(p.at("kind"), p.at("id"), std::string(body));
    writeJSON(res, Json{{"ok", true}});
  }, kLimitThumb);
  r.add("DELETE", "/api/doc/{kind}/{id}", [&docs](const auto&, auto& res, const auto& p) {
    if (!checkPath(p, res)) return;
    // Docs::remove ignores missing files, so deleting an unknown document also answers ok.
    docs.remove(p.at("kind"), p.at("id"));
    writeJSON(res, Json{{"ok", true}});
  });
}

}  // namespace vesk
