/*
 * Holds the published item lists by scanned folder, answers lookups in them and writes items as
 * JSON, either as OJson trees or as directly written text for whole lists. publish filters a
 * scan's list, fills in the stored metadata and swaps it in under the write lock; Items, ItemsOf
 * and Find read it under the shared lock. Changes to lists, work folders or metadata raise gen_,
 * which CachedList compares to see whether its kept text still holds. Root changes run one at a
 * time under rootsMu_, save to the store first and take mu_ only afterwards.
 */
#include "library/library.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "library/names.h"
#include "library/nesting.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

// A 32-bit float as the JSON number of its shortest decimal form, so 0.1f is
// written as 0.1 and not as the double 0.10000000149011612. Whole values
// become integers (1 rather than 1.0). Non-finite values, which JSON cannot
// carry, become 0 so one damaged bounding box cannot break the item list.
OJson floatJSON(float f) {
  if (!std::isfinite(f)) return 0;
  // The bound keeps the cast within int64_t; larger whole values take the decimal route below.
  // 2.0f becomes 2 and -0.0f becomes 0.
  if (f == std::trunc(f) && std::fabs(f) < 1e15f) return int64_t(f);
  char buf[32];
  // to_chars writes no terminator, but strtod needs one; the buffer is far longer than the
  // shortest form of a float, so there is room for it.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  *r.ptr = 0;
  return std::strtod(buf, nullptr);
}

OJson vec3JSON(const std::array<float, 3>& v) {
  OJson a = OJson::array();
  for (float f : v) a.push_back(floatJSON(f));
  return a;
}

}  // namespace

MetaSlot& MetaSlot::operator=(const MetaSlot& o) {
  // get releases o's lock before set takes this one. The two locks are not held together, so two
  // threads assigning in opposite directions cannot deadlock.
  if (this != &o) set(o.get());
  return *this;
}

ItemMeta MetaSlot::get() const {
  std::lock_guard lock(mu_);
  return m_;
}

// Const because published items are reached through pointers to const; the mutable members make
// the replacement possible. Readers get copies from get, so no reference into m_ can go stale.
void MetaSlot::set(ItemMeta m) const {
  std::lock_guard lock(mu_);
  m_ = std::move(m);
}

OJson texInfoJSON(const TexInfo& t) {
  OJson j = OJson::object();
  j["name"] = t.Name;
  j["w"] = t.W;
  j["h"] = t.H;
  j["levels"] = t.Levels;
  j["format"] = t.Format;
  return j;
}

OJson fileRefJSON(const FileRef& f) {
  OJson j = OJson::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["size"] = f.size;
  if (!f.err.empty()) j["err"] = f.err;
  return j;
}

// Starts with the members of fileRefJSON in the same order and adds its own. listWriter::item
// writes the same sequence by hand, so the two must change together.
OJson texFileJSON(const TexFile& t) {
  OJson j = OJson::object();
  j["path"] = t.path;
  j["name"] = t.name;
  j["size"] = t.size;
  if (!t.err.empty()) j["err"] = t.err;
  j["letter"] = t.letter;
  j["race"] = t.race;
  OJson list = OJson::array();
  for (const auto& x : t.textures) list.push_back(texInfoJSON(x));
  j["textures"] = std::move(list);
  j["mtime"] = t.mtime;
  return j;
}

// The order and the conditions for leaving members out are repeated in listWriter::item. A member
// added, renamed or moved here needs the same change there, or single items and lists will differ.
OJson itemJSON(const Item& it) {
  OJson j = OJson::object();
  j["id"] = it.id;
  j["key"] = it.key;
  j["name"] = it.name;
  j["pack"] = it.pack;
  j["gender"] = it.gender;
  j["slot"] = it.slot;
  j["skin"] = it.skin;
  j["num"] = it.num;
  j["prop"] = it.prop;
  j["root"] = it.root;
  j["dir"] = it.dir;
  j["ydd"] = it.ydd ? fileRefJSON(*it.ydd) : OJson(nullptr);
  OJson alts = OJson::array();
  for (const auto& a : it.alts) alts.push_back(fileRefJSON(a));
  j["alts"] = std::move(alts);
  OJson tex = OJson::array();
  for (const auto& t : it.tex) tex.push_back(texFileJSON(t));
  j["tex"] = std::move(tex);
  j["tris"] = it.tris;
  j["verts"] = it.verts;
  j["geoms"] = it.geoms;
  j["lod"] = it.lod;
  j["bmin"] = vec3JSON(it.bmin);
  j["bmax"] = vec3JSON(it.bmax);
  if (!it.err.empty()) j["err"] = it.err;
  if (!it.health.empty()) {
    OJson list = OJson::array();
    for (const HealthIssue& h : it.health) {
      OJson one = OJson::object();
      one["kind"] = h.kind;
      one["text"] = h.text;
      if (h.shrink) one["fix"] = "shrink";
      list.push_back(std::move(one));
    }
    j["health"] = std::move(list);
  }
  j["size"] = it.size;
  j["mtime"] = it.mtime;
  // get returns a snapshot, so a metadata write during the encoding cannot mix old and new values.
  j["meta"] = metaJSON(it.meta.get());
  return j;
}

namespace {

// Direct JSON writing for item lists. Produces the text encodeJSON gives for
// the same values: strings with ", \ and control characters escaped as the
// JSON library does, <, > and & as \u003c, \u003e, \u0026, everything else
// as UTF-8. Strings that are not valid UTF-8 go through the JSON library,
// which replaces the broken bytes.
class listWriter {
 public:
  explicit listWriter(std::string& out) : s_(out) {}

  // Writes k without escaping, so it may only be given names that need none, as the literals below
  // are.
  void key(std::string_view k) {
    s_ += '"';
    s_ += k;
    s_ += "\":";
  }
  void str(std::string_view v) {
    if (!validUTF8(v)) {
      s_ += encodeJSON(OJson(std::string(v)));
      return;
    }
    s_ += '"';
    size_t plain = 0;  // start of the run not yet copied
    for (size_t i = 0; i < v.size(); ++i) {
      // Unsigned, because the bytes of multi-byte UTF-8 characters are negative where char is
      // signed and would then count as control characters below.
      const unsigned char c = static_cast<unsigned char>(v[i]);
      const char* esc = nullptr;
      char buf[8];
      switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        case '<': esc = "\\u003c"; break;
        case '>': esc = "\\u003e"; break;
        case '&': esc = "\\u0026"; break;
        default:
          if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            esc = buf;
          }
      }
      // The escape may point into buf, which lives for this pass of the loop only, so it is
      // appended before the next character is looked at.
      if (!esc) continue;
      s_.append(v.data() + plain, i - plain);
      s_ += esc;
      plain = i + 1;
    }
    s_.append(v.data() + plain, v.size() - plain);
    s_ += '"';
  }
  void num(int64_t v) {
    // The longest value, the smallest int64_t, takes 20 characters with its sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
  }
  void boolean(bool v) { s_ += v ? "true" : "false"; }
  // floatJSON's value as text: the shortest decimal of the float, which is
  // also what the JSON library prints for the double floatJSON makes of it.
  void flt(float f) {
    // The same tests in the same order as floatJSON; a change to one must be made in the other to
    // keep the texts equal.
    if (!std::isfinite(f)) return num(0);
    if (f == std::trunc(f) && std::fabs(f) < 1e15f) return num(int64_t(f));
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    s_.append(buf, r.ptr);
  }
  void vec3(const std::array<float, 3>& v) {
    s_ += '[';
    for (size_t i = 0; i < 3; ++i) {
      if (i) s_ += ',';
      flt(v[i]);
    }
    s_ += ']';
  }
  void fileRef(const FileRef& f) { fileRef(f.path, f.name, f.size, f.err); }
  // Leaves the object open so that a texture file can add its own members after err. Each caller
  // writes the closing brace itself.
  void fileRef(std::string_view path, std::string_view name, int64_t size, std::string_view err) {
    s_ += '{';
    key("path"), str(path), s_ += ',';
    key("name"), str(name), s_ += ',';
    key("size"), num(size);
    if (!err.empty()) s_ += ',', key("err"), str(err);
  }
  // Writes the members in itemJSON's order. A member is followed by its comma, so the optional err
  // and health bring theirs along or leave nothing behind; size always follows them, so no comma
  // is left dangling.
  void item(const Item& it) {
    s_ += '{';
    key("id"), str(it.id), s_ += ',';
    key("key"), str(it.key), s_ += ',';
    key("name"), str(it.name), s_ += ',';
    key("pack"), str(it.pack), s_ += ',';
    key("gender"), str(it.gender), s_ += ',';
    key("slot"), str(it.slot), s_ += ',';
    key("skin"), str(it.skin), s_ += ',';
    key("num"), num(it.num), s_ += ',';
    key("prop"), boolean(it.prop), s_ += ',';
    key("root"), str(it.root), s_ += ',';
    key("dir"), str(it.dir), s_ += ',';
    key("ydd");
    // fileRef left the object open, and nothing more belongs in it here.
    if (it.ydd) fileRef(*it.ydd), s_ += '}';
    else s_ += "null";
    s_ += ',';
    key("alts"), s_ += '[';
    for (size_t i = 0; i < it.alts.size(); ++i) {
      if (i) s_ += ',';
      fileRef(it.alts[i]);
      s_ += '}';
    }
    s_ += "],";
    key("tex"), s_ += '[';
    for (size_t i = 0; i < it.tex.size(); ++i) {
      const TexFile& t = it.tex[i];
      if (i) s_ += ',';
      fileRef(t.path, t.name, t.size, t.err);
      // Continues the object that fileRef opened; the brace after mtime closes it.
      s_ += ',', key("letter"), str(t.letter);
      s_ += ',', key("race"), str(t.race);
      s_ += ',', key("textures"), s_ += '[';
      for (size_t k = 0; k < t.textures.size(); ++k) {
        const TexInfo& x = t.textures[k];
        if (k) s_ += ',';
        s_ += '{';
        key("name"), str(x.Name), s_ += ',';
        key("w"), num(x.W), s_ += ',';
        key("h"), num(x.H), s_ += ',';
        key("levels"), num(x.Levels), s_ += ',';
        key("format"), str(x.Format), s_ += '}';
      }
      s_ += "],", key("mtime"), num(t.mtime), s_ += '}';
    }
    s_ += "],";
    key("tris"), num(it.tris), s_ += ',';
    key("verts"), num(it.verts), s_ += ',';
    key("geoms"), num(it.geoms), s_ += ',';
    key("lod"), str(it.lod), s_ += ',';
    key("bmin"), vec3(it.bmin), s_ += ',';
    key("bmax"), vec3(it.bmax), s_ += ',';
    if (!it.err.empty()) key("err"), str(it.err), s_ += ',';
    if (!it.health.empty()) {
      key("health"), s_ += '[';
      for (size_t i = 0; i < it.health.size(); ++i) {
        const HealthIssue& h = it.health[i];
        if (i) s_ += ',';
        s_ += '{';
        key("kind"), str(h.kind), s_ += ',';
        key("text"), str(h.text);
        if (h.shrink) s_ += ',', key("fix"), str("shrink");
        s_ += '}';
      }
      s_ += "],";
    }
    key("size"), num(it.size), s_ += ',';
    key("mtime"), num(it.mtime), s_ += ',';
    // Taken once, so that fav, tags, note and title all come from the same write and the slot is
    // locked only once.
    const ItemMeta m = it.meta.get();
    key("meta"), s_ += '{';
    key("fav"), boolean(m.fav), s_ += ',';
    key("tags"), s_ += '[';
    for (size_t i = 0; i < m.tags.size(); ++i) {
      if (i) s_ += ',';
      str(m.tags[i]);
    }
    s_ += "],";
    key("note"), str(m.note), s_ += ',';
    // The first brace closes meta, the second the item.
    key("title"), str(m.title), s_ += "}}";
  }

 private:
  std::string& s_;
};

// Close to the length of an item's text (more only where strings need
// escapes), so one reservation holds a whole list: regrowing a reply of tens
// of megabytes would copy it and touch fresh memory again.
size_t estimatedLength(const Item& it) {
  // Only a basis for reserving memory: an estimate that is too low costs a regrowth of the string
  // but does not change the text.
  size_t n = 640 + it.id.size() + it.key.size() + it.name.size() + it.pack.size() + it.slot.size() +
             it.root.size() + it.dir.size() + it.lod.size() + it.err.size();
  for (const HealthIssue& h : it.health) n += 48 + h.kind.size() + h.text.size();
  auto file = [&](const std::string& path, const std::string& name, const std::string& err) {
    n += 64 + path.size() + name.size() + err.size();
  };
  if (it.ydd) file(it.ydd->path, it.ydd->name, it.ydd->err);
  for (const auto& a : it.alts) file(a.path, a.name, a.err);
  for (const auto& t : it.tex) {
    file(t.path, t.name, t.err);
    n += 64;
    for (const auto& x : t.textures) n += 72 + x.Name.size() + x.Format.size();
  }
  return n;
}

}  // namespace

std::string itemsJSONText(const std::vector<ItemPtr>& items) {
  std::string out;
  // Starts with the two brackets around the list.
  size_t length = 2;
  // Metadata (tags, note, title) is not counted; it is short against the rest.
  for (const auto& it : items) length += estimatedLength(*it) + 256;
  out.reserve(length);
  listWriter w(out);
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    w.item(*items[i]);
  }
  out += ']';
  return out;
}

OJson scanStatusJSON(const ScanStatus& s) {
  OJson j = OJson::object();
  j["running"] = s.running;
  j["done"] = s.done;
  j["total"] = s.total;
  j["root"] = s.root;
  j["found"] = s.found;
  if (!s.err.empty()) j["err"] = s.err;
  return j;
}

std::string keyPrefix(const std::string& taggedRoot) { return shortHash(taggedRoot, 6) + ":"; }

// Changes only ASCII letters and does not depend on the locale: "Male\Jbib_000_U.ydd" becomes
// "male/jbib_000_u.ydd", while the bytes of an umlaut stay as they are. Stored metadata hangs on
// these keys, so a different folding would separate items from it.
std::string keyPath(std::string relPath) {
  for (char& c : relPath) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return relPath;
}

std::string itemKey(const std::string& taggedRoot, const std::string& relPath) {
  return keyPrefix(taggedRoot) + keyPath(relPath);
}

// A rewritten main file gets a new ID because its size or time changes, while its key stays.
// Metadata is stored by key and so survives the change.
std::string itemID(const std::string& key, int64_t size, int64_t mtime) {
  return shortHash(key + "|" + std::to_string(size) + "|" + std::to_string(mtime), 14);
}

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  // Works on the text alone: nothing is looked up on disk and links are not resolved.
  // "a/./b/../c/" becomes "a/c/" here and "a/c" after the loop below.
  fs::path p = toPath(path).lexically_normal();
  std::string s = pathText(p);
  // lexically_normal keeps a trailing separator ("a/b/"); a cleaned path has
  // none except for a root ("/", "C:\").
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && pathText(toPath(s).relative_path()) != "")
    s.pop_back();
  return s.empty() ? "." : s;
}

std::vector<ItemPtr> Library::Items() const {
  // Held for the whole collection, so the folders' lists come from one state of the library. Only
  // the pointers are copied, not the items.
  std::shared_lock lock(mu_);
  std::vector<ItemPtr> out;
  auto add = [&](const std::string& folder) {
    // A root that has no published list yet simply adds nothing.
    auto it = byRoot_.find(folder);
    if (it != byRoot_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  };
  for (const auto& r : store_->Roots()) add(r);
  for (const auto& w : work_) add(w);
  return out;
}

std::vector<ItemPtr> Library::ItemsOf(const std::string& folder) const {
  std::shared_lock lock(mu_);
  auto it = byRoot_.find(folder);
  return it == byRoot_.end() ? std::vector<ItemPtr>{} : it->second;
}

ItemPtr Library::Find(const std::string& id) const {
  std::shared_lock lock(mu_);
  // A plain search through one folder's list. Roots are tried before work folders, as in Items, so
  // both agree on which item comes first.
  auto find = [&](const std::string& folder) -> ItemPtr {
    auto it = byRoot_.find(folder);
    if (it == byRoot_.end()) return nullptr;
    for (const auto& item : it->second)
      if (item->id == id) return item;
    return nullptr;
  };
  for (const auto& r : store_->Roots())
    if (auto p = find(r)) return p;
  for (const auto& w : work_)
    if (auto p = find(w)) return p;
  return nullptr;
}

bool Library::IsWork(const std::string& folder) const {
  std::shared_lock lock(mu_);
  return IsWorkLocked(folder);
}

// For callers that already hold mu_, such as publish and AddRoot; locking a shared_mutex again in
// the same thread is not allowed.
bool Library::IsWorkLocked(const std::string& folder) const {
  return std::find(work_.begin(), work_.end(), folder) != work_.end();
}

void Library::SetWork(const std::vector<std::string>& folders) {
  std::unique_lock lock(mu_);
  // Lists of folders that are no longer work folders stay in byRoot_ until Drop removes them;
  // Items and Find just stop reaching them unless they are roots.
  work_ = folders;
  gen_.fetch_add(1);
}

void Library::Drop(const std::string& folder) {
  std::unique_lock lock(mu_);
  byRoot_.erase(folder);
  gen_.fetch_add(1);
}

std::string Library::SetMeta(const std::string& key, const ItemMeta& m, ItemMeta& stored) {
  std::unique_lock lock(mu_);
  // The save comes first, so a failure returns before any published item has changed, and stored
  // is left as it was.
  if (std::string err = store_->SetMeta(key, m.fav, m.tags, m.note, m.title); !err.empty()) return err;
  stored = store_->Meta(key);
  // Every list is searched to the end because the same key may occur on more than one item.
  for (const auto& [folder, items] : byRoot_)
    for (const auto& it : items)
      if (it->key == key) it->meta.set(stored);
  gen_.fetch_add(1);
  return {};
}

std::string Library::SetMetaMany(const std::vector<std::pair<std::string, ItemMeta>>& batch) {
  std::unique_lock lock(mu_);
  if (std::string err = store_->SetMetaMany(batch); !err.empty()) return err;
  // Lets one pass over the items serve the whole batch instead of one pass per key. The pointers
  // lead into batch, which outlives the map; if a key occurs twice, its last entry counts.
  std::map<std::string, const ItemMeta*> byKey;
  for (const auto& [key, m] : batch) byKey[key] = &m;
  for (const auto& [folder, items] : byRoot_)
    for (const auto& it : items)
      if (auto f = byKey.find(it->key); f != byKey.end()) it->meta.set(*f->second);
  gen_.fetch_add(1);
  return {};
}

void Library::setKeyMoveHook(std::function<void(const KeyMoveFn&)> hook) {
  // The lock that root changes hold, so the hook cannot be swapped in the middle of one.
  std::lock_guard lock(rootsMu_);
  keyHook_ = std::move(hook);
}

// Saves the new roots together with the moved keys, and runs the hook only when that worked, so a
// failed save leaves the overrides alone as well. The mover is built while the store still has the
// old roots.
std::string Library::changeRootsLocked(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                       RootChange change) {
  const KeyMover mover(*store_, before, after, change);
  // Refers to the local mover, so the store and the hook may use it only during this call and must
  // not keep it.
  const KeyMoveFn move = [&mover](const std::string& key) { return mover(key); };
  if (std::string err = store_->SetRoots(after, move); !err.empty()) return err;
  if (keyHook_) keyHook_(move);
  return {};
}

std::string Library::AddRoot(const std::string& folder) {
  std::lock_guard roots(rootsMu_);
  const std::vector<std::string> before = store_->Roots();
  // Compares the text exactly, which is why the caller passes a cleaned path.
  if (std::find(before.begin(), before.end(), folder) != before.end()) return {};
  std::vector<std::string> after = before;
  after.push_back(folder);
  if (std::string err = changeRootsLocked(before, after, RootChange::Add); !err.empty()) return err;
  // The roots around the new one stop listing its pieces now, not only at
  // their next scan; its own scan lists them again under its keys.
  const std::string inner = folderForm(folder);
  // Taken only now, so the save and the key hook above ran without this lock.
  std::unique_lock lock(mu_);
  for (auto& [root, items] : byRoot_) {
    // Work folders list what lies in them, library roots or not.
    if (IsWorkLocked(root) || !formInside(inner, folderForm(root))) continue;
    // With /lib as a root, adding /lib/a takes the items in /lib/a and below from its list and
    // leaves those in /lib/b. The folder itself is compared separately from what lies inside it.
    std::erase_if(items, [&](const ItemPtr& it) {
      const std::string dir = folderForm(it->dir);
      return dir == inner || formInside(dir, inner);
    });
  }
  gen_.fetch_add(1);
  return {};
}

std::string Library::RemoveRoot(const std::string& folder, std::string& rescan) {
  rescan.clear();
  std::lock_guard roots(rootsMu_);
  const std::vector<std::string> before = store_->Roots();
  std::vector<std::string> after = before;
  // Erases every entry with this text. If there was none, the folder's published list is still
  // forgotten, and rescan stays empty.
  if (std::erase(after, folder) == 0) {
    Drop(folder);
    return {};
  }
  if (std::string err = changeRootsLocked(before, after, RootChange::Remove); !err.empty()) return err;
  Drop(folder);
  // The innermost remaining root around it takes its pieces.
  const std::string inner = folderForm(folder);
  size_t best = 0;
  for (const auto& r : after) {
    const std::string form = folderForm(r);
    // The roots around one folder lie inside each other, so the longest form is the innermost: for
    // /lib/a/b, /lib/a wins over /lib.
    if (formInside(inner, form) && (rescan.empty() || form.size() > best)) rescan = r, best = form.size();
  }
  return {};
}

std::string Library::ClearRoots() {
  std::lock_guard roots(rootsMu_);
  // Copied first because the store no longer knows the roots once the save is done, and their
  // lists are dropped only after it succeeded.
  const std::vector<std::string> before = store_->Roots();
  // The empty optional tells the store that no key moves.
  if (std::string err = store_->SetRoots({}, [](const std::string&) { return std::optional<KeyMove>(); }); !err.empty())
    return err;
  for (const auto& r : before) Drop(r);
  return {};
}

std::string Library::TidyRoots() {
  std::lock_guard roots(rootsMu_);
  const std::vector<std::string> before = store_->Roots();
  std::vector<std::string> after;
  for (const auto& r : before) {
    std::string clean = cleanPath(r);
    // The first of several equal entries keeps its place, so the stored order of the roots
    // survives.
    if (std::find(after.begin(), after.end(), clean) == after.end()) after.push_back(std::move(clean));
  }
  // Called even when the list came out unchanged, since keys may need to move although the roots
  // do not.
  return changeRootsLocked(before, after, RootChange::Tidy);
}

void Library::publish(const std::string& folder, std::vector<ItemPtr> items) {
  std::unique_lock lock(mu_);
  // Roots added inside the folder while it was walked: their pieces are theirs.
  if (!IsWorkLocked(folder)) {
    // The roots are read under the write lock, which settles the race with AddRoot. Either the new
    // root is already stored and its pieces are filtered here, or AddRoot waits for this lock and
    // removes them from the list just published.
    const std::vector<std::string> nested = nestedForms(folder, store_->Roots());
    if (!nested.empty())
      std::erase_if(items, [&](const ItemPtr& it) {
        const std::string dir = folderForm(it->dir);
        return std::any_of(nested.begin(), nested.end(),
                           [&](const std::string& n) { return dir == n || formInside(dir, n); });
      });
  }
  // Done after the filter, so only items that stay are looked up, and before the list becomes
  // visible to readers.
  for (const auto& it : items) it->meta.set(store_->Meta(it->key));
  status_.running = false;
  // Must come before the move below, which leaves items without its contents.
  status_.found = int(items.size());
  byRoot_[folder] = std::move(items);
  gen_.fetch_add(1);
}

std::shared_ptr<const std::string> Library::CachedList(uint64_t storeRevision,
                                                       const std::function<std::string()>& build) {
  // Read before the build. If it is 7 here and a change makes it 8 meanwhile, the text is kept
  // under 7 and the next call builds again.
  const uint64_t gen = gen_.load();
  {
    std::lock_guard lock(listMu_);
    // Both numbers must match, as the store can change without the library's own counter moving.
    // The returned pointer keeps the text alive for a reply even after a newer one replaces it.
    if (list_ && listGen_ == gen && listRevision_ == storeRevision) return list_;
  }
  // Built outside the lock; two callers that miss at once both build, the
  // later store wins, and both texts are correct for what they saw.
  auto text = std::make_shared<const std::string>(build());
  std::lock_guard lock(listMu_);
  list_ = text;
  listGen_ = gen;
  listRevision_ = storeRevision;
  return text;
}

ScanStatus Library::Status() const {
  std::shared_lock lock(mu_);
  return status_;
}

std::vector<std::string> Library::allRoots() const {
  // Callers must not hold mu_. They get a copy and can go through it, even with slow disk access,
  // without blocking the library.
  std::shared_lock lock(mu_);
  std::vector<std::string> out = store_->Roots();
  out.insert(out.end(), work_.begin(), work_.end());
  return out;
}

bool Library::InsideRoot(const std::string& path) const {
  const fs::path p = toPath(cleanPath(path));
  for (const auto& root : allRoots()) {
    // Compares whole path elements, not characters. Against the root /lib/a, the path /lib/a/x
    // gives "x" and the root itself gives ".", both inside; /lib/ab gives "../ab" and is outside.
    // An empty result means that the two have no relative path, for example on different drives.
    fs::path rel = p.lexically_relative(toPath(cleanPath(root)));
    if (rel.empty() || rel.is_absolute()) continue;
    auto first = rel.begin();
    if (first != rel.end() && pathText(*first) == "..") continue;
    return true;
  }
  return false;
}

bool Library::RealInsideRoot(const std::string& path) const {
  std::error_code ec;
  // Resolves every link and needs the path to exist, so a missing or unreadable one ends with
  // false below.
  const fs::path real = fs::canonical(toPath(path), ec);
  if (ec) return false;
  for (const auto& root : allRoots()) {
    std::error_code rec;
    const fs::path realRoot = fs::canonical(toPath(root), rec);
    // A root that cannot be resolved, such as one on a drive that is not connected, is skipped so
    // that the others still count.
    if (rec) continue;
    fs::path rel = real.lexically_relative(realRoot);
    if (rel.empty() || rel.is_absolute()) continue;
    // If /lib/a/x is a link to /other, the real path relative to the root /lib/a is "../../other"
    // and is refused, although InsideRoot accepts the same text.
    if (auto first = rel.begin(); first != rel.end() && pathText(*first) == "..") continue;
    return true;
  }
  return false;
}

}  // namespace vesk
