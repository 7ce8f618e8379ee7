/*
 * Keeps a list of pictures in memory, backed by one PNG per entry and an index.json in the same
 * folder. New pictures pass through a reader callback, are decoded and re-encoded as PNG, and are
 * then listed; pictures from a sync arrive as PNG and are stored unchanged. Changes to the list
 * happen under mu_ and are followed by saveLocked, and a failed save takes the list change back.
 * Image files are written before the index names them and removed after it no longer does. A
 * folder import adds many entries between saves and undoes them all if the last save fails.
 */
#include "designs/assets.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/datadir.h"
#include "formats/picture.h"
#include "formats/png.h"
#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
namespace {

// The three lengths count code points, as cleanText does, not bytes; kMaxTags is a number of tags.
constexpr size_t kNameLen = 80, kCatLen = 40, kTagLen = 30, kMaxTags = 20;
// With 120 additions the index is written after the 50th and the 100th, and once more after the
// walk.
constexpr int kImportSaveEvery = 50;

// Wall clock rather than a steady clock, because the value is stored in the index and must stay
// comparable across restarts; List sorts by it.
int64_t nowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Seven bytes become 14 lower-case hex digits, which fits the 6 to 32 that validAssetID accepts.
// An id outside that pattern would be dropped by openAssets at the next start.
std::string newAssetID() {
  unsigned char raw[7];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    // The system's random source failing is not expected; the clock still
    // gives a usable, if guessable, name.
    uint64_t t = uint64_t(nowUnixNanos());
    // Takes the clock's low seven bytes, lowest first, so the fastest-changing part is kept and
    // only the top byte is lost.
    for (unsigned char& b : raw) b = static_cast<unsigned char>(t), t >>= 8;
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  // High half first: the byte 0x3f gives '3', then 'f'.
  for (unsigned char b : raw) id += hex[b >> 4], id += hex[b & 15];
  return id;
}

// Tests ASCII blanks only, independent of the locale. The bytes of a multi-byte UTF-8 character
// are all 0x80 or above, so trimming can't cut into one.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns at most limit bytes and doesn't report that a longer file was cut, so the caller
// compares the size first. ok tells an empty file from one that could not be opened or read.
std::string readFileLimited(const fs::path& p, uint64_t limit, bool& ok) {
  ok = false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string out;
  out.resize(size_t(limit));
  in.read(out.data(), std::streamsize(limit));
  out.resize(size_t(in.gcount()));
  // A file shorter than limit ends the read with eof and fail set, which is the normal case here;
  // only bad means a real read error.
  ok = !in.bad();
  return out;
}

}  // namespace

// Trims blanks at both ends, then keeps at most n code points. Blank input gives an empty string,
// which callers use to pick a default or keep the old value.
std::string cleanText(const std::string& raw, size_t n) {
  // Names come from query values and file names, which need not be UTF-8;
  // made valid first, they can always be saved and are cut between code points.
  const std::string text = toValidUTF8(raw);
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  std::string t = text.substr(b, e - b);
  // Count code points by their lead bytes; continuation bytes are 10xxxxxx.
  size_t points = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      // Cuts at the lead byte of the first code point too many, so the one before stays whole.
      // "Käse" with n = 2 is cut at byte 3, since ä takes two bytes, and gives "Kä".
      if (points == n) return t.substr(0, i);
      ++points;
    }
  }
  return t;
}

// Ids become file names, so the pattern admits no dot, slash or upper-case letter; a path can't be
// smuggled in through one.
bool validAssetID(const std::string& id) {
  if (id.size() < 6 || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Json assetJSON(const Asset& a) {
  Json j{{"id", a.id}, {"name", a.name}, {"cat", a.cat}, {"tags", a.tags}, {"w", a.w}, {"h", a.h}, {"added", a.added}};
  // Written only when true; assetFromJSON reads a missing key as false.
  if (a.online) j["online"] = true;
  return j;
}

// Only a missing or non-text id rejects the entry. Other fields of the wrong type fall back to
// empty text, 0 or false, so one odd value doesn't cost the whole entry.
bool assetFromJSON(const Json& j, Asset& a) {
  if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) return false;
  auto str = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  auto num = [&](const char* k) { return j.contains(k) && j[k].is_number_integer() ? j[k].get<int64_t>() : int64_t(0); };
  a.id = str("id");
  a.name = str("name");
  a.cat = str("cat");
  a.tags.clear();
  if (j.contains("tags") && j["tags"].is_array())
    for (const auto& t : j["tags"])
      if (t.is_string()) a.tags.push_back(t.get<std::string>());
  a.w = int(num("w"));
  a.h = int(num("h"));
  a.added = num("added");
  a.online = j.contains("online") && j["online"].is_boolean() && j["online"].get<bool>();
  return true;
}

// A missing index, or one that isn't a JSON array, gives an empty store. No lock is taken because
// nobody else has the store yet.
std::shared_ptr<AssetStore> AssetStore::openAssets(const std::string& dataDir) {
  std::shared_ptr<AssetStore> s(new AssetStore(dataDir + "/assets"));
  std::error_code ec;
  fs::create_directories(toPath(s->dir_), ec);
  fs::permissions(toPath(s->dir_), fs::perms(0755), ec);
  std::ifstream in(toPath(s->dir_ + "/index.json"), std::ios::binary);
  if (!in) return s;
  // The last argument turns exceptions off: broken JSON gives a discarded value, which the array
  // test below rejects.
  Json j = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (!j.is_array()) return s;
  for (const auto& e : j) {
    Asset a;
    // The id names a file: anything but the pattern could point elsewhere.
    if (assetFromJSON(e, a) && validAssetID(a.id) && fs::is_regular_file(toPath(s->filePath(a.id)), ec))
      s->items_.push_back(std::move(a));
  }
  return s;
}

// The caller must hold mu_, since items_ is read here without locking. Returns an empty string on
// success, otherwise the message for the user; undoing the change in items_ is the caller's part.
std::string AssetStore::saveLocked() {
  Json arr = Json::array();
  for (const Asset& a : items_) arr.push_back(assetJSON(a));
  std::string err;
  if (!writeFileReplace(dir_ + "/index.json", encodeJSON(arr), 0644, &err))
    return "Die Designliste konnte nicht gespeichert werden: " + err;
  return {};
}

std::vector<Asset> AssetStore::List() const {
  std::vector<Asset> out;
  {
    // Only the copy needs the lock; sorting works on the copy and holds up nobody.
    std::lock_guard lock(mu_);
    out = items_;
  }
  // Newest first. Being stable, it leaves entries with equal times in index order.
  std::stable_sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) { return a.added > b.added; });
  return out;
}

AssetResult AssetStore::Add(const std::string& bytes, const std::string& name, const std::string& cat) {
  return addImpl(bytes, name, cat, true);
}

AssetResult AssetStore::AddFile(const std::string& path, const std::string& name, const std::string& cat) {
  const int fd = platform::openFile(path, platform::OpenAs::Read);
  if (fd < 0) return {std::nullopt, "Das Bild kann nicht gelesen werden (erlaubt: PNG, JPG, GIF).", 422};
  // The picture is read through the descriptor as the decoder asks for it, not loaded whole first.
  // addFrom is done with the reader when it returns, so closing comes after it.
  AssetResult r = addFrom([fd](void* buf, size_t n) { return platform::readSome(fd, buf, n); }, name, cat, true);
  platform::closeFile(fd);
  return r;
}

// With save false the entry is only in memory and the caller has to write the index, as
// ImportFolder does.
AssetResult AssetStore::addImpl(const std::string& bytes, const std::string& name, const std::string& cat,
                                bool save) {
  size_t pos = 0;
  return addFrom(
      [&](void* buf, size_t n) {
        // Once all bytes are handed out k is 0, which marks the end. Ten bytes read in fours come
        // as 4, 4, 2, 0.
        const size_t k = std::min(n, bytes.size() - pos);
        std::memcpy(buf, bytes.data() + pos, k);
        pos += k;
        return std::ptrdiff_t(k);
      },
      name, cat, save);
}

AssetResult AssetStore::addFrom(const PictureReader& read, const std::string& name, const std::string& cat,
                                bool save) {
  // The image is held together with its PNG, which can be as large.
  PictureLimits lim;
  lim.maxW = lim.maxH = kMaxAssetSide;
  lim.extraPerPixel = 4;
  // Declared at function level so that it lives on through encodePNG, while image and PNG exist
  // side by side.
  DecodeBudget::Hold hold;
  Image img;
  switch (decodePicture(read, lim, img, hold)) {
    case PictureError::None:
      break;
    case PictureError::TooLarge:
      return {std::nullopt, "Das Bild ist zu groß (maximal 4096 × 4096).", 422};
    default:
      return {std::nullopt, "Das Bild kann nicht gelesen werden (erlaubt: PNG, JPG, GIF).", 422};
  }
  std::vector<uint8_t> png;
  if (std::string err = encodePNG(img, false, png); !err.empty()) return {std::nullopt, err, 422};
  Asset a;
  a.id = newAssetID();
  a.name = cleanText(name, kNameLen);
  if (a.name.empty()) a.name = "Design";
  a.cat = cleanText(cat, kCatLen);
  if (a.cat.empty()) a.cat = "Eigene";
  a.w = img.w;
  a.h = img.h;
  a.added = nowUnixNanos();
  std::string err;
  // Written before the lock is taken, so slow disk work doesn't block other calls, and before the
  // entry exists, so the index can't name an image that was never written.
  if (!writeFileReplace(filePath(a.id), std::string(png.begin(), png.end()), 0644, &err))
    return {std::nullopt, err, 422};
  std::lock_guard lock(mu_);
  items_.push_back(a);
  if (save) {
    if (std::string failed = saveLocked(); !failed.empty()) {
      // Undone, so what the program lists is what the next start reads.
      items_.pop_back();
      std::error_code ec;
      fs::remove(toPath(filePath(a.id)), ec);
      return {std::nullopt, failed, 500};
    }
  }
  return {a, "", 0};
}

// A name or category that is empty after cleaning leaves the old one in place, but the tags are
// always replaced: an empty list clears them.
AssetResult AssetStore::Update(const std::string& id, const std::string& name, const std::string& cat,
                               const std::vector<std::string>& tags) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Asset& a) { return a.id == id; });
  if (it == items_.end()) return {std::nullopt, "Design nicht gefunden", 404};
  const Asset before = *it;
  if (std::string n = cleanText(name, kNameLen); !n.empty()) it->name = n;
  if (std::string c = cleanText(cat, kCatLen); !c.empty()) it->cat = c;
  it->tags.clear();
  for (const std::string& t : tags) {
    // Counts the tags kept so far, so blank ones don't use up the limit.
    if (it->tags.size() == kMaxTags) break;
    if (std::string c = cleanText(t, kTagLen); !c.empty()) it->tags.push_back(c);
  }
  if (std::string failed = saveLocked(); !failed.empty()) {
    *it = before;
    return {std::nullopt, failed, 500};
  }
  return {*it, "", 0};
}

AssetResult AssetStore::Delete(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Asset& a) { return a.id == id; });
  if (it == items_.end()) return {std::nullopt, "Design nicht gefunden", 404};
  // The position is kept because erase invalidates the iterator; a failed save puts the entry back
  // exactly where it was.
  const size_t at = size_t(it - items_.begin());
  const Asset gone = *it;
  items_.erase(it);
  // The image goes only once the index no longer names it.
  if (std::string failed = saveLocked(); !failed.empty()) {
    items_.insert(items_.begin() + std::ptrdiff_t(at), gone);
    return {std::nullopt, failed, 500};
  }
  // A failure here is ignored: openAssets goes by the index, so a leftover file doesn't come back
  // as a design.
  std::error_code ec;
  fs::remove(toPath(filePath(id)), ec);
  return {gone, "", 0};
}

bool AssetStore::Has(const std::string& id) const {
  std::lock_guard lock(mu_);
  return std::any_of(items_.begin(), items_.end(), [&](const Asset& a) { return a.id == id; });
}

std::string AssetStore::PutOnline(const std::string& id, const std::string& name, const std::string& cat,
                                  const std::string& png) {
  int w = 0, h = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(png.data());
  // The id is checked first because it becomes a file name. The bytes are stored as they come, so
  // type and side lengths are checked here instead of by decoding and re-encoding.
  if (!validAssetID(id) || sniffPicture(d, png.size()) != PictureType::PNG || !pictureSize(d, png.size(), w, h) ||
      w < 1 || h < 1 || w > kMaxAssetSide || h > kMaxAssetSide)
    return "Ungültiges Logo";
  // Held from the lookup to the save, so no other call can add or change this id between the
  // ownership check and the write.
  std::lock_guard lock(mu_);
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Asset& a) { return a.id == id; });
  // The user's own designs are never changed by a sync, whatever the online
  // database names.
  if (it != items_.end() && !it->online) return "Ein eigenes Design hat dieselbe Kennung, nicht übernommen";
  std::string err;
  if (!writeFileReplace(filePath(id), png, 0644, &err)) return err;
  // Empty means the entry is new, which decides below whether a failed save restores an entry or
  // removes one.
  const std::optional<Asset> before = it != items_.end() ? std::optional<Asset>(*it) : std::nullopt;
  if (it != items_.end()) {
    it->name = cleanText(name, kNameLen);
    it->cat = cleanText(cat, kCatLen);
    it->w = w;
    it->h = h;
    it->online = true;
  } else {
    Asset a;
    a.id = id;
    a.name = cleanText(name, kNameLen);
    if (a.name.empty()) a.name = "Logo";
    a.cat = cleanText(cat, kCatLen);
    if (a.cat.empty()) a.cat = "Online";
    a.w = w;
    a.h = h;
    a.added = nowUnixNanos();
    a.online = true;
    items_.push_back(std::move(a));
  }
  if (std::string failed = saveLocked(); !failed.empty()) {
    // Searched again because push_back may have moved the list and left the earlier iterator
    // invalid.
    auto at = std::find_if(items_.begin(), items_.end(), [&](const Asset& a) { return a.id == id; });
    if (before) {
      *at = *before;
    } else {
      items_.erase(at);
      std::error_code ec;
      fs::remove(toPath(filePath(id)), ec);
    }
    return failed;
  }
  return "";
}

std::string AssetStore::DeleteOnline(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Asset& a) { return a.id == id && a.online; });
  // An unknown id and a user's own design both count as done, so repeating a deletion is no error.
  if (it == items_.end()) return {};
  const size_t at = size_t(it - items_.begin());
  const Asset gone = *it;
  items_.erase(it);
  if (std::string failed = saveLocked(); !failed.empty()) {
    items_.insert(items_.begin() + std::ptrdiff_t(at), gone);
    return failed;
  }
  std::error_code ec;
  fs::remove(toPath(filePath(id)), ec);
  return {};
}

ImportCount AssetStore::ImportFolder(const std::string& folder) {
  ImportCount n;
  std::vector<std::string> added;  // ids of this import, undone when the index cannot be saved
  // Shared by all levels of the walk, and counts each entry looked at, including links and files
  // that are no pictures.
  long entries = 0;
  // Depth first, each folder's entries in name order; walking errors skip
  // the entry or folder they hit. A link (to a folder or a file) is never
  // followed, so the walk stays below the picked folder and cannot circle;
  // depth and entry bounds end it on a huge tree.
  std::function<void(const std::string&, int)> walk = [&](const std::string& dir, int depth) {
    std::vector<platform::FolderEntry> list;
    if (!platform::listFolder(dir, nullptr, list)) return;
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Pictures take the name of the folder directly around them as category: Logos/Tiere/Hund.png
    // becomes "Hund" in "Tiere".
    const std::string cat = pathText(toPath(dir).filename());
    for (const auto& e : list) {
      if (++entries > kImportMaxEntries) {
        n.stopped = true;
        return;
      }
      if (e.link) continue;
      const fs::path path = toPath(dir) / toPath(e.name);
      if (e.folder) {
        if (e.name.empty() || e.name[0] == '.' || e.name[0] == '$') continue;
        // The picked folder has depth 0. A folder that is too deep is left out and reported
        // through stopped, but its siblings are still walked.
        if (depth + 1 > kImportMaxDepth) {
          n.stopped = true;
          continue;
        }
        walk(pathText(path), depth + 1);
        // The return inside the inner call ends only that level; this passes the stop on to the
        // levels above.
        if (entries > kImportMaxEntries) return;
        continue;
      }
      std::string ext = pathText(path.extension());
      // The cast to unsigned char matters: tolower is undefined for the negative values that
      // non-ASCII bytes can have as char.
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".gif") continue;
      // The walk goes on past the limit, so skipped also counts the pictures that no longer fit.
      if (n.added >= kMaxImportAdds) {
        ++n.skipped;
        continue;
      }
      std::error_code ec;
      // Looks at the entry itself, not at a link's target, in case it changed after the folder was
      // listed.
      const fs::file_status st = fs::symlink_status(path, ec);
      const uint64_t size = !ec && fs::is_regular_file(st) ? fs::file_size(path, ec) : 0;
      bool ok = false;
      std::string bytes;
      if (!ec && fs::is_regular_file(st) && size <= kMaxImportFile) bytes = readFileLimited(path, kMaxImportFile, ok);
      AssetResult r;
      if (ok) r = addImpl(bytes, pathText(path.stem()), cat, false);
      if (r.asset) {
        added.push_back(r.asset->id);
        // The index is written every kImportSaveEvery additions rather than
        // after each one: rewriting a growing index 500 times made a large
        // import quadratic. The final save follows the walk.
        if (++n.added % kImportSaveEvery == 0) {
          // Taken only here because addImpl locks for itself. A failed interim save is ignored;
          // the save after the walk decides.
          std::lock_guard lock(mu_);
          (void)saveLocked();
        }
      } else {
        ++n.skipped;
      }
    }
  };
  fs::path start = toPath(folder).lexically_normal();
  // "/home/Logos/" has an empty last part after normalizing; without this step its pictures would
  // get no category from the folder and land in "Eigene".
  if (start.has_filename() == false && start.has_parent_path()) start = start.parent_path();
  walk(pathText(start), 0);
  std::lock_guard lock(mu_);
  // Runs even when nothing was added. The second save further down is there because interim saves
  // may already have written some of these ids to the index.
  if (std::string failed = saveLocked(); !failed.empty()) {
    // Nothing of the import stays: the list and the files are as before.
    for (const std::string& id : added) {
      // Removed by id, not by cutting off the end: mu_ was free during the walk, so other calls
      // may have added entries in between.
      std::erase_if(items_, [&](const Asset& a) { return a.id == id; });
      std::error_code ec;
      fs::remove(toPath(filePath(id)), ec);
    }
    (void)saveLocked();
    n.error = failed;
    n.added = 0;
  }
  return n;
}

}  // namespace vesk
