#include "designs/docs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/datadir.h"
#include "core/json.h"
#include "core/json_scan.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

bool readFile(const fs::path& p, std::string& out) { return readWholeFile(pathText(p), out).empty(); }

// Creates p with its parents and gives p and the depth-1 folders above it
// mode 0755 (the folders of this layout; the data folder keeps its mode).
void makeDirs(fs::path p, int depth) {
  std::error_code ec;
  fs::create_directories(p, ec);
  // p climbs one folder per round: for <data>/users/u42/packs and depth 3 it sets packs, u42 and
  // users, and stops below the data folder.
  for (int i = 0; i < depth; ++i, p = p.parent_path()) fs::permissions(p, fs::perms(0755), ec);
}

int64_t mtimeMillis(const fs::path& p) {
  int64_t ns = 0;
  if (!platform::fileTime(pathText(p), ns)) return 0;
  return ns / 1000000;
}

// A document's name longer than this is listed cut (between code points).
constexpr size_t kMaxListedName = 64 << 10;
// Nesting the listing follows; a deeper document is listed by its id.
constexpr size_t kMaxDocDepth = 100000;
constexpr size_t kReadPiece = 64 << 10;

// The listed members of a document as the scanner passes them: the root's
// "name" when it is a string, and the number of elements of the root's
// "items" and "objs" when they are lists. A member given twice counts with
// its last value, as in a parsed object.
class DocSummary : public JsonEvents {
 public:
  bool rootObject = false;
  std::string name;      // of the last "name" member ("" when not a string)
  int64_t items = 0, objs = 0;

  bool startObject() override {
    if (depth_ == 0) rootObject = true;
    return begin(false) && enter();
  }
  bool startArray() override { return begin(true) && enter(); }
  bool endObject() override { return leave(); }
  bool endArray() override { return leave(); }
  bool key(std::string_view k, bool whole) override {
    if (depth_ == 1) member_ = !whole ? Member::Other : k == "name" ? Member::Name : k == "items" ? Member::Items
                             : k == "objs"                           ? Member::Objs
                                                                     : Member::Other;
    return true;
  }
  size_t keepString() override { return depth_ == 1 && member_ == Member::Name ? kMaxListedName : 0; }
  bool string(std::string_view text, bool) override {
    const bool isName = depth_ == 1 && member_ == Member::Name;
    if (!begin(false)) return false;
    if (isName) name = std::string(text);
    return true;
  }
  bool number(std::string_view, bool) override { return begin(false); }
  bool literal(std::string_view) override { return begin(false); }

 private:
  enum class Member { Other, Name, Items, Objs };

  // Every value as it begins: a new value of a listed member replaces the
  // old one, and an element of the list being counted adds one.
  bool begin(bool list) {
    if (depth_ == 1) {
      if (member_ == Member::Name) name.clear();
      if (member_ == Member::Items) items = 0;
      if (member_ == Member::Objs) objs = 0;
      counting_ = list && (member_ == Member::Items || member_ == Member::Objs) ? member_ : Member::Other;
    } else if (depth_ == 2 && counting_ != Member::Other) {
      ++(counting_ == Member::Items ? items : objs);
    }
    return true;
  }
  bool enter() {
    ++depth_;
    return true;
  }
  bool leave() {
    if (--depth_ == 1) counting_ = Member::Other;
    return true;
  }

  size_t depth_ = 0;
  Member member_ = Member::Other;    // the root's member whose value comes next
  Member counting_ = Member::Other;  // the list whose elements are counted
};

// Reads the listed members of the document at p piece by piece, so a listing
// costs the same for a document of any size. False when the file cannot be
// read; a document that is not a JSON object keeps the id as name and 0.
bool summarizeDoc(const fs::path& p, DocInfo& d) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  DocSummary sum;
  JsonScanner scan(sum, kMaxDocDepth, true);
  std::vector<char> buf(kReadPiece);
  bool valid = true;
  while (valid && !scan.done() && in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    valid = scan.feed(buf.data(), size_t(in.gcount()));
  }
  if (in.bad()) return false;
  if (valid && scan.finish() && sum.rootObject) {
    if (!sum.name.empty()) d.name = sum.name;
    d.count = sum.items + sum.objs;
  }
  return true;
}

}  // namespace

bool validDocKind(const std::string& kind) { return kind == "packs" || kind == "studios"; }

bool validDocID(const std::string& id) {
  if (id.size() < 3 || id.size() > 48 || id[0] == '-') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string userFolderName(const std::string& userID) {
  bool digits = !userID.empty() && userID.size() <= 24 &&
                std::all_of(userID.begin(), userID.end(), [](char c) { return c >= '0' && c <= '9'; });
  // "42" gives "u42", while "" or "4a" gives "lokal". The prefix keeps a numeric user apart from
  // the shared folder.
  return digits ? "u" + userID : "lokal";
}

std::string Docs::userDir() const {
  fs::path p = toPath(dataDir_) / "users" / toPath(userFolderName(userID_ ? userID_() : std::string()));
  makeDirs(p, 2);
  return pathText(p);
}

std::string Docs::kindDir(const std::string& kind) const {
  fs::path p = toPath(dataDir_) / "users" / toPath(userFolderName(userID_ ? userID_() : std::string())) / toPath(kind);
  makeDirs(p, 3);
  return pathText(p);
}

std::vector<DocInfo> Docs::list(const std::string& kind) const {
  std::vector<DocInfo> out;
  const fs::path dir = toPath(kindDir(kind));
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = pathText(it->path().filename());
    if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".json") != 0) continue;
    DocInfo d;
    d.id = file.substr(0, file.size() - 5);
    d.name = d.id;
    if (!summarizeDoc(it->path(), d)) continue;
    d.updated = mtimeMillis(it->path());
    d.thumb = fs::exists(dir / toPath(d.id + ".png"), ec);
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const DocInfo& a, const DocInfo& b) { return a.updated > b.updated; });
  return out;
}

bool Docs::read(const std::string& kind, const std::string& id, std::string& out) const {
  return readFile(toPath(kindDir(kind)) / toPath(id + ".json"), out);
}

bool Docs::readThumb(const std::string& kind, const std::string& id, std::string& out) const {
  return readFile(toPath(kindDir(kind)) / toPath(id + ".png"), out);
}

bool Docs::store(const std::string& kind, const std::string& id, const std::string& bytes) const {
  return writeFileReplace(pathText(toPath(kindDir(kind)) / toPath(id + ".json")), bytes, 0644);
}

void Docs::storeThumb(const std::string& kind, const std::string& id, const std::string& png) const {
  // Renamed into place like the document, so a reader never gets half a picture.
  (void)writeFileReplace(pathText(toPath(kindDir(kind)) / toPath(id + ".png")), png, 0644);
}

void Docs::remove(const std::string& kind, const std::string& id) const {
  const fs::path dir = toPath(kindDir(kind));
  std::error_code ec;
  fs::remove(dir / toPath(id + ".json"), ec);
  fs::remove(dir / toPath(id + ".png"), ec);
}

}  // namespace vesk
