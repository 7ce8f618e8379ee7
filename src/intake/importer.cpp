/*
 * Sorts the clothing files of a folder into pieces, decides for each piece whether it is new,
 * changed, already present or incomplete, and copies the wanted ones. analyzeImport walks the
 * folder, derives gender, DLC and target name from file and folder names, and then sets the status
 * of each piece against the library and the files on disk. copyPieces works on that item list and
 * relies on the status and target paths stored there. The DLC must be cleaned the same way for new
 * files and library pieces, or known pieces would no longer be recognised.
 */
#include "intake/importer.h"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "intake/paths.h"
#include "library/library.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {


bool isOpenFormat(const std::string& ext) {
  return ext == ".oac" || ext == ".odd" || ext == ".odr" || ext == ".oft" || ext == ".otd";
}

// Files with the same identity form one piece, for example "f|army|false|jbib|3". The variant and
// the file kind are left out, so textures join their model.
std::string pieceID(const std::string& gender, const std::string& dlc, bool prop, const std::string& slot, int num) {
  return gender + "|" + dlc + "|" + (prop ? "true" : "false") + "|" + slot + "|" + std::to_string(num);
}

// Adds the byte size of the main .ydd to the identity. This lets a piece be matched with the
// library without reading a file.
std::string signature(const std::string& gender, const std::string& dlc, bool prop, const std::string& slot, int num,
                      int64_t size) {
  return pieceID(gender, dlc, prop, slot, num) + "|" + std::to_string(size);
}

// The DLC of a prefix, a ped folder's DLC part or a folder name: what the
// library's pack name of the stored file will be (cleanPack), in the
// characters a DLC folder keeps. The pack of a library piece passes the same
// cleaning, so a piece already in the library is recognised by its pack.
std::string dlcOf(const std::string& text) { return sanitizeDlc(cleanPack(text, "")); }

}  // namespace

OJson impPlanJSON(const ImpPlan& p) {
  OJson groups = OJson::array();
  for (const auto& g : p.Groups) {
    OJson j;
    j["dlc"] = g.Dlc;
    j["gender"] = g.Gender;
    j["items"] = g.Items;
    j["props"] = g.Props;
    j["ydd"] = g.Ydd;
    j["ytd"] = g.Ytd;
    j["new"] = g.New;
    j["upd"] = g.Upd;
    j["dup"] = g.Dup;
    j["orphan"] = g.Orphan;
    groups.push_back(std::move(j));
  }
  OJson j;
  j["dir"] = p.Dir;
  // files, ignored, openFormats, twice and copy count files, while new, upd, dup, orphan and
  // unknown count pieces. A .ydd or .ytd whose name cannot be parsed is in both files and ignored.
  j["files"] = p.Files;
  j["ignored"] = p.Ignored;
  j["openFormats"] = p.Open;
  j["twice"] = p.Twice;
  j["groups"] = std::move(groups);
  j["new"] = p.New;
  j["upd"] = p.Upd;
  j["dup"] = p.Dup;
  j["orphan"] = p.Orphan;
  j["unknown"] = p.Unknown;
  j["copy"] = p.Copy;
  j["copySize"] = p.CopySize;
  return j;
}

std::string importRoot(const std::string& dataDir) {
  return pathText(toPath(dataDir) / "library" / "openiv");
}

// Each run of other characters becomes one '_', and '_' and '-' are trimmed from both ends: " My
// Pack (v2)! " gives "my_pack_v2". The result is empty when no letter or digit is left, so callers
// need a fallback.
std::string sanitizeDlc(const std::string& text) {
  std::string out;
  bool run = false;
  for (char c : lowerASCII(text)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (ok) {
      out += c;
      run = false;
    } else if (!run) {
      out += '_';
      run = true;
    }
  }
  const size_t a = out.find_first_not_of("_-");
  if (a == std::string::npos) return {};
  out = out.substr(a, out.find_last_not_of("_-") - a + 1);
  if (out.size() > 40) out.resize(40);
  return out;
}

// Gender "f", DLC "army" and jbib_000_u.ydd give "mp_f_freemode_01_army^jbib_000_u.ydd". With an
// unknown gender the name is just "army^jbib_000_u.ydd".
std::string clothDestName(const std::string& gender, const std::string& dlc, const std::string& name) {
  if (gender == "m" || gender == "f") return "mp_" + gender + "_freemode_01_" + dlc + "^" + name;
  return dlc + "^" + name;
}

// Expects the folder names from outermost to innermost and searches from the inside, so the
// nearest ped folder wins. Only without one is the gender guessed from other folder names. The DLC
// is returned uncleaned.
PedContext pedContext(const std::vector<std::string>& folders) {
  // The DLC group is lazy so that a closing "_p" stays out of it: "mp_f_freemode_01_army_p" gives
  // "f" and "army". The DLC may be missing, which leaves it empty although the folder counts as
  // found.
  static const RE2 ped("^mp_([mf])_freemode_01(?:_(.+?))?(_p)?$");
  PedContext c;
  for (auto it = folders.rbegin(); it != folders.rend() && !c.found; ++it) {
    std::string n = *it;
    const size_t a = n.find_first_not_of("^ ");
    n = a == std::string::npos ? std::string() : n.substr(a, n.find_last_not_of("^ ") - a + 1);
    n = lowerASCII(n);
    std::string g, d, p;
    if (RE2::FullMatch(n, ped, &g, &d, &p)) {
      c.gender = g;
      c.dlc = d;
      c.found = true;
    }
  }
  if (!c.found) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      const std::string g = detectGender(*it);
      if (g != "u") {
        c.gender = g;
        break;
      }
    }
  }
  // Also runs for a ped folder without a DLC part. The folder directly below "dlcpacks" names the
  // DLC, so dlcpacks/army/x64 gives "army"; the loop bound guarantees that such a folder exists.
  if (c.dlc.empty()) {
    for (size_t i = 0; i + 1 < folders.size(); ++i) {
      if (lowerASCII(folders[i]) == "dlcpacks") {
        c.dlc = folders[i + 1];
        break;
      }
    }
  }
  return c;
}

// Returns the SHA-1 as lower-case hex, or an empty string when opening, reading or hashing fails.
// Callers must not take two empty results for equal files.
std::string fileHash(const std::string& path) {
  int fd = platform::openFile(path, platform::OpenAs::Read);
  if (fd < 0) return {};
  platform::adviseSequential(fd);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
  // One buffer per call, sized so a typical clothing file is read in a few calls.
  std::vector<unsigned char> buf(ok ? 1 << 20 : 0);
  while (ok) {
    const std::ptrdiff_t n = platform::readSome(fd, buf.data(), buf.size());
    // An interrupted read is repeated; any other error makes the result empty. Zero bytes mean the
    // end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n)) == 1;
  }
  platform::closeFile(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Sizes are compared first, so files of different length are never read. An unreadable source
// counts as different, even if the target cannot be read either.
bool identicalFile(const std::string& source, int64_t sourceSize, const std::string& target) {
  std::error_code ec;
  const auto size = fs::file_size(toPath(target), ec);
  if (ec || int64_t(size) != sourceSize) return false;
  const std::string a = fileHash(source);
  return !a.empty() && a == fileHash(target);
}

// Works in three steps: gather files into items, collect the signatures of the library, then set
// each status and the totals. Both outputs are reset first. lib may be null; then only the files
// on disk decide.
void analyzeImport(const std::string& folder, const std::string& nameHint, const std::string& importRootDir,
                   const Library* lib, ImpPlan& plan, std::vector<impItem>& items) {
  plan = ImpPlan{};
  items.clear();
  plan.Dir = folder;
  std::string fallback = sanitizeDlc(nameHint);
  if (fallback.empty()) fallback = "import";

  std::set<std::string> claimed;                // lower-cased target paths
  std::unordered_map<std::string, size_t> byID;  // piece identity -> index in items
  walkFiles(folder, [&](const std::string& path, const std::string& rel) {
    const size_t slash = rel.rfind('/');
    const std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const std::string ext = lowerExt(base);
    if (isOpenFormat(ext)) {
      ++plan.Open;
      return true;
    }
    if (ext != ".ydd" && ext != ".ytd") {
      ++plan.Ignored;
      return true;
    }
    std::error_code ec;
    const auto size = fs::file_size(toPath(path), ec);
    if (ec) return true;
    ++plan.Files;
    const auto n = parseClothingName(base);
    if (!n) {
      ++plan.Ignored;
      return true;
    }

    // Outermost first, as pedContext expects: hint "Pack" and a/b/x.ydd give Pack, a, b. The file
    // name itself is not included.
    std::vector<std::string> names;
    if (!nameHint.empty()) names.push_back(nameHint);
    for (size_t a = 0; slash != std::string::npos && a < slash;) {
      size_t b = rel.find('/', a);
      if (b == std::string::npos || b > slash) b = slash;
      names.push_back(rel.substr(a, b - a));
      a = b + 1;
    }
    const PedContext ctx = pedContext(names);

    // The DLC is the pack name the library gives the stored file, so one
    // folder stays one pack: a plain-named file of the ped folder
    // mp_f_freemode_01_mp_f_army is stored as mp_f_freemode_01_mp_f_army^...
    // like the files named so already, and both are in the DLC army.
    std::string gender, dlc, destName;
    // A prefixed file keeps its own name in lower case, and its prefix decides the DLC. The
    // folders only help out when the prefix tells no gender.
    if (!n->prefix.empty()) {
      gender = detectGender(n->prefix);
      if (gender == "u") gender = ctx.gender;
      dlc = dlcOf(n->prefix);
      destName = lowerASCII(base);
    } else {
      std::string named = sanitizeDlc(ctx.dlc);
      // A ped folder without any DLC goes to "basis"; a file outside ped folders gets the picked
      // folder's name or "import".
      if (named.empty()) named = ctx.found ? "basis" : fallback;
      destName = clothDestName(ctx.gender, named, lowerASCII(base));
      dlc = dlcOf(named);
      if (dlc.empty()) dlc = named;
      gender = ctx.gender;
    }
    if (dlc.empty()) dlc = dlcOf(fallback);
    if (dlc.empty()) dlc = fallback;
    if (gender.empty()) gender = "u";
    const std::string destDir = pathText(toPath(importRootDir) / toPath(dlc));

    // The first file found for a target wins; later ones are only counted. Lower-casing makes
    // names that differ only in case collide here, not on a file system that ignores case.
    if (!claimed.insert(lowerASCII(pathText(toPath(destDir) / toPath(destName)))).second) {
      ++plan.Twice;
      return true;
    }
    const std::string id = pieceID(gender, dlc, n->prop, n->slot, n->num);
    // The map holds indexes because items grows during the walk, which would invalidate pointers.
    // items.size() is the place the push_back below fills.
    auto [pos, fresh] = byID.try_emplace(id, items.size());
    if (fresh) {
      impItem it;
      it.gender = gender;
      it.dlc = dlc;
      it.slot = n->slot;
      it.prop = n->prop;
      it.num = n->num;
      items.push_back(std::move(it));
    }
    impItem& it = items[pos->second];
    if (n->kind == "ydd" && n->alt == 0) it.hasYdd = true;
    it.files.push_back(impEntry{path, destDir, destName, int64_t(size), *n});
    return true;
  });

  // Library pieces with an error or without a .ydd are left out, so they do not make an imported
  // piece a duplicate.
  std::set<std::string> sigs;
  if (lib) {
    for (const auto& li : lib->Items())
      if (li->ydd && li->err.empty())
        sigs.insert(signature(li->gender, dlcOf(li->pack), li->prop, li->slot, li->num, li->ydd->size));
  }

  // The map sorts by DLC and then gender, which fixes the order of the groups in the plan.
  std::map<std::pair<std::string, std::string>, ImpGroup> groups;
  for (auto& it : items) {
    ImpGroup& g = groups[{it.dlc, it.gender}];
    g.Dlc = it.dlc;
    g.Gender = it.gender;
    ++g.Items;
    if (it.prop) ++g.Props;
    for (const auto& f : it.files) (f.n.kind == "ydd" ? g.Ydd : g.Ytd) += 1;
    if (it.gender == "u") ++plan.Unknown;
    // Without a main .ydd (variant 0) the files have no model to belong to. They are counted but
    // not compared or copied.
    if (!it.hasYdd) {
      it.status = "orphan";
      ++g.Orphan;
      ++plan.Orphan;
      continue;
    }
    int64_t mainSize = 0;
    for (const auto& f : it.files)
      if (f.n.kind == "ydd" && f.n.alt == 0) mainSize = f.size;
    // A piece the library already lists is a duplicate whatever lies on disk,
    // so the files are only compared (and read) when the signature misses.
    const bool known = sigs.count(signature(it.gender, it.dlc, it.prop, it.slot, it.num, mainSize)) > 0;
    // One missing or different target clears identical, and one existing target sets present. With
    // three files, two equal on disk and one missing, the piece becomes "upd" and all three are
    // copied.
    bool identical = true, present = false;
    for (const auto& f : it.files) {
      const std::string target = pathText(toPath(f.destDir) / toPath(f.destName));
      std::error_code ec;
      if (!fs::exists(toPath(target), ec)) {
        identical = false;
        continue;
      }
      present = true;
      if (identical && !known && !identicalFile(f.src, f.size, target)) identical = false;
    }
    if (known || identical) {
      it.status = "dup";
      ++g.Dup;
      ++plan.Dup;
    } else if (present) {
      it.status = "upd";
      ++g.Upd;
      ++plan.Upd;
    } else {
      it.status = "new";
      ++g.New;
      ++plan.New;
    }
    if (it.status == "new" || it.status == "upd") {
      for (const auto& f : it.files) {
        ++plan.Copy;
        plan.CopySize += f.size;
      }
    }
  }
  for (auto& [k, g] : groups) plan.Groups.push_back(g);
}

// The stop is asked for between pieces only, so a piece that was begun is finished. A failed file
// is counted and the run goes on. Failures are also reported to onFile to keep the progress in
// step, but only copied main files enter mainTargets.
ImpCopyResult copyPieces(const std::vector<impItem>& items, const std::function<bool()>& stop,
                         const std::function<void(int64_t)>& onFile) {
  ImpCopyResult r;
  for (const auto& it : items) {
    if (it.status != "new" && it.status != "upd") continue;
    if (stop && stop()) {
      r.stopped = true;
      break;
    }
    for (const auto& f : it.files) {
      const std::string target = pathText(toPath(f.destDir) / toPath(f.destName));
      if (!copyReplace(f.src, target).empty()) {
        ++r.failed;
      } else {
        ++r.copied;
        if (f.n.kind == "ydd" && f.n.alt == 0) r.mainTargets.push_back(target);
      }
      if (onFile) onFile(f.size);
    }
  }
  return r;
}

}  // namespace vesk
