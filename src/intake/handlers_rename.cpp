// Renaming a piece: plan, refuse paths outside the library, then copy, or move
// in two passes through temporary names so names may change case or be
// exchanged among the piece's own files; rescan and carry the metadata over.
#include "intake/handlers_rename.h"

#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/reply.h"
#include "core/router.h"
#include "core/datadir.h"
#include "core/store.h"
#include "intake/deps.h"
#include "intake/rename.h"
#include "library/item_request.h"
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

OJson opsJSON(const std::vector<renameOp>& ops) {
  OJson a = OJson::array();
  for (const auto& o : ops) {
    OJson j;
    j["from"] = o.from;
    j["to"] = o.to;
    a.push_back(std::move(j));
  }
  return a;
}

void handleRename(const IntakeDeps& s, const Req& req, Res& res, const PathParams& pp) {
  ItemPtr it = itemFromReq(*s.lib, pp, res);
  if (!it) return;
  Json body;
  if (!readJSON(req, res, kLimitForm, body)) return;
  if (!body.is_object()) return httpErr(res, 400, "Ungültige Anfrage");
  auto str = [&](const char* k) {
    auto v = body.find(k);
    return v != body.end() && v->is_string() ? v->get<std::string>() : std::string();
  };
  auto flag = [&](const char* k) {
    auto v = body.find(k);
    return v != body.end() && v->is_boolean() && v->get<bool>();
  };
  int num = -1;
  if (auto v = body.find("num"); v != body.end() && v->is_number_integer()) {
    const int64_t n = v->get<int64_t>();
    num = n < -1 || n > 1000 ? -1 : int(n);
  }
  const bool copy = flag("copy"), dry = flag("dry");
  std::vector<renameOp> ops;
  if (std::string err = planRename(*it, str("slot"), num, str("skin"), copy, ops); !err.empty())
    return httpErr(res, 409, err);
  OJson out;
  if (dry) {
    out["ops"] = opsJSON(ops);
    return writeJSON(res, out);
  }
  for (const auto& o : ops)
    if (!s.lib->InsideRoot(o.from) || !s.lib->InsideRoot(o.to))
      return httpErr(res, 403, "Dateien außerhalb der Bibliothek werden nicht verändert.");

  if (copy) {
    for (const auto& o : ops) {
      if (samePathNoCase(o.from, o.to)) continue;
      if (std::string err = copyFile(o.from, o.to); !err.empty())
        return httpErr(res, 500, "Kopieren fehlgeschlagen: " + err);
    }
  } else {
    const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    struct tmpOp {
      std::string tmp, to;
    };
    std::vector<tmpOp> moved;
    for (size_t j = 0; j < ops.size(); ++j) {
      if (ops[j].from == ops[j].to) continue;
      const std::string tmp =
          pathText(toPath(ops[j].from).parent_path() / toPath(".vesk-tmp-" + std::to_string(stamp) + "-" + std::to_string(j)));
      // Neither pass replaces anything: an entry that appeared under a new
      // name since the plan (a file, a link) stays, and the rename stops.
      if (int e = platform::renameNoReplace(ops[j].from, tmp); e != 0) {
        // The files already moved aside go on to their new names, so no file
        // stays under a temporary name.
        for (const auto& m : moved) (void)platform::renameNoReplace(m.tmp, m.to);
        return httpErr(res, 500, "Umbenennen fehlgeschlagen: " + std::string(std::strerror(e)));
      }
      moved.push_back({tmp, ops[j].to});
    }
    for (const auto& m : moved)
      if (int e = platform::renameNoReplace(m.tmp, m.to); e != 0)
        return httpErr(res, 500, "Umbenennen fehlgeschlagen: " + std::string(std::strerror(e)));
  }
  s.lib->ScanRoot(it->root);
  if (!copy) {
    const std::string slot = str("slot");
    for (const auto& n : s.lib->Items()) {
      if (n->root != it->root || n->dir != it->dir || n->slot != slot || n->num != num) continue;
      if (n->key != it->key) {
        const ItemMeta m = s.store->Meta(it->key);
        (void)s.store->MoveMeta(it->key, n->key);
        ItemMeta stored;
        (void)s.lib->SetMeta(n->key, m, stored);
      }
      break;
    }
  }
  out["ok"] = true;
  out["ops"] = opsJSON(ops);
  writeJSON(res, out);
}

}  // namespace

void registerRename(Router& r, const IntakeDeps& s) {
  // The deps are copied into the handler, so it does not depend on the caller's object.
  r.add("POST", "/api/rename/{id}",
        [s](const Req& req, Res& res, const PathParams& pp) { handleRename(s, req, res, pp); });
}

}  // namespace vesk
