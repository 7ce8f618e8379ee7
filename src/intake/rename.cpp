#include "intake/rename.h"

#include <re2/re2.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "core/text.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

// What the scanner groups into one piece: folder (lower case), prefix, slot
// and number; skin, alternate counter and texture letter do not count.
std::string pieceKey(const fs::path& folder, const parsedName& n) {
  return lowerASCII(pathText(folder)) + "|" + n.prefix + "|" + n.slot + "|" + std::to_string(n.num);
}

bool listedIn(const std::vector<renameOp>& ops, const std::string& path, std::string renameOp::*side) {
  for (const auto& o : ops)
    if (samePathNoCase(o.*side, path)) return true;
  return false;
}

// A file of the ops' folders that the scanner would put into the renamed piece
// although it is not one of the piece's files: "" when there is none, else
// its name. In move mode the piece's old files leave, so they do not count;
// files the ops write to are checked by name already.
std::string joiningFile(const std::vector<renameOp>& ops, bool copy) {
  std::set<std::string> pieces, folders;
  for (const auto& o : ops) {
    const fs::path to = toPath(o.to);
    if (auto n = parseClothingName(pathText(to.filename()))) pieces.insert(pieceKey(to.parent_path(), *n));
    folders.insert(pathText(to.parent_path()));
  }
  for (const std::string& folder : folders) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::listFolder(folder, [](std::string_view) { return false; }, entries)) continue;
    for (const auto& e : entries) {
      if (e.folder) continue;
      auto n = parseClothingName(e.name);
      if (!n || !pieces.count(pieceKey(toPath(folder), *n))) continue;
      const std::string path = pathText(toPath(folder) / toPath(e.name));
      if (listedIn(ops, path, &renameOp::to) || (!copy && listedIn(ops, path, &renameOp::from))) continue;
      return e.name;
    }
  }
  return {};
}

}  // namespace

bool samePathNoCase(const std::string& a, const std::string& b) { return lowerASCII(a) == lowerASCII(b); }

// With slot "jbib", number 7 and skin "u", a main drawable ends in "jbib_007_u.ydd", its first
// alternate in "jbib_007_u_1.ydd" and texture "a" in "jbib_diff_007_a_uni.ytd". Props carry
// neither skin nor race.
bool rebuildName(const std::string& base, const std::string& slot, int num, const std::string& skin, bool prop,
                 const parsedName& n, std::string& out) {
  const size_t dot = base.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
  // Only the length comes from the parsed name; the characters come from base, which keeps their
  // case.
  const std::string prefix = base.substr(0, std::min(n.prefix.size(), base.size()));
  const bool toProp = slot.rfind("p_", 0) == 0;
  if (toProp != prop) return false;
  char nnn[8];
  std::snprintf(nnn, sizeof nnn, "%03d", num);
  if (n.kind == "ydd") {
    out = prefix + slot + "_" + nnn;
    if (!toProp) out += "_" + skin;
    if (n.alt > 0) out += "_" + std::to_string(n.alt);
  } else {
    out = prefix + slot + "_diff_" + nnn + "_" + n.letter;
    if (!toProp) out += "_" + (skin == "r" ? std::string("whi") : skin == "u" ? std::string("uni") : n.race);
  }
  out += ext;
  return true;
}

std::string planRename(const Item& item, const std::string& slot, int num, std::string skin, bool copy,
                       std::vector<renameOp>& ops) {
  static const RE2 slots(
      "^(head|berd|hair|uppr|lowr|hand|feet|teef|accs|task|decl|jbib|"
      "p_(head|eyes|ears|mouth|lhand|rhand|lwrist|rwrist|hip|lfoot|rfoot))$");
  ops.clear();
  if (!RE2::FullMatch(slot, slots)) return "Ungültiger Slot";
  if (num < 0 || num > 999) return "Die Nummer muss zwischen 0 und 999 liegen.";
  if (skin != "u" && skin != "r") skin = item.skin;
  std::vector<std::string> files;
  if (item.ydd) files.push_back(item.ydd->path);
  for (const auto& a : item.alts) files.push_back(a.path);
  for (const auto& t : item.tex) files.push_back(t.path);
  for (const auto& path : files) {
    const fs::path p = toPath(path);
    const std::string base = pathText(p.filename());
    const auto n = parseClothingName(base);
    if (!n) return "Der Dateiname " + base + " wird nicht erkannt.";
    std::string nb;
    if (!rebuildName(base, slot, num, skin, item.prop, *n, nb))
      return "Komponenten und Props lassen sich nicht ineinander umwandeln.";
    ops.push_back({path, pathText(p.parent_path() / toPath(nb))});
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string nb = pathText(toPath(ops[i].to).filename());
    for (size_t j = 0; j < i; ++j)
      if (samePathNoCase(ops[j].to, ops[i].to)) return "Zwei Dateien würden denselben Namen bekommen: " + nb;
    if (samePathNoCase(ops[i].from, ops[i].to)) continue;
    std::error_code ec;
    // symlink_status: a link there, even one leading nowhere, is a file in the way.
    if (!fs::exists(fs::symlink_status(toPath(ops[i].to), ec))) continue;
    bool own = false;
    if (!copy)
      for (const auto& o : ops) own = own || samePathNoCase(o.from, ops[i].to);
    if (!own) return "Die Datei " + nb + " existiert bereits in diesem Ordner.";
  }
  if (std::string other = joiningFile(ops, copy); !other.empty())
    return "In diesem Ordner liegt schon " + other + " mit derselben Nummer; beide würden zu einem Teil zusammengelegt.";
  return "";
}

}  // namespace vesk
