/*
 * Keeps each document as a JSON file with an optional PNG beside it, in a folder chosen by user
 * and kind. Every operation goes through kindDir, which asks for the current user again and
 * creates the folder, so a change of sign-in takes effect with the next call. Kind and id go into
 * the path unchecked here; callers run validDocKind and validDocID first.
 */
#include "designs/docs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/datadir.h"
#include "core/json.h"

namespace vesk {
namespace fs = std::filesystem;

namespace {

bool readFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  // Only bad() counts as failure: an empty file sets the fail bit of ss, not of in, and is
  // returned as "" with true. out is untouched on failure.
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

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
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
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
  fs::path p = fs::path(dataDir_) / "users" / userFolderName(userID_ ? userID_() : std::string());
  makeDirs(p, 2);
  return p.string();
}

std::string Docs::kindDir(const std::string& kind) const {
  fs::path p = fs::path(dataDir_) / "users" / userFolderName(userID_ ? userID_() : std::string()) / kind;
  makeDirs(p, 3);
  return p.string();
}

std::vector<DocInfo> Docs::list(const std::string& kind) const {
  std::vector<DocInfo> out;
  const fs::path dir = kindDir(kind);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The length test drops a file named just ".json", which would give an empty id. A leftover
    // "abc.json.tmp" fails the suffix test.
    if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".json") != 0) continue;
    std::string text;
    if (!readFile(it->path(), text)) continue;
    DocInfo d;
    d.id = file.substr(0, file.size() - 5);
    d.name = d.id;
    Json j;
    // Text that does not decode to an object still gets an entry, with the id as name and count 0.
    if (decodeFirstJSON(text, j) && j.is_object()) {
      if (auto n = j.find("name"); n != j.end() && n->is_string() && !n->get<std::string>().empty())
        d.name = n->get<std::string>();
      for (const char* key : {"items", "objs"})
        if (auto l = j.find(key); l != j.end() && l->is_array()) d.count += int64_t(l->size());
    }
    d.updated = mtimeMillis(it->path());
    d.thumb = fs::exists(dir / (d.id + ".png"), ec);
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const DocInfo& a, const DocInfo& b) { return a.updated > b.updated; });
  return out;
}

bool Docs::read(const std::string& kind, const std::string& id, std::string& out) const {
  return readFile(fs::path(kindDir(kind)) / (id + ".json"), out);
}

bool Docs::readThumb(const std::string& kind, const std::string& id, std::string& out) const {
  return readFile(fs::path(kindDir(kind)) / (id + ".png"), out);
}

bool Docs::store(const std::string& kind, const std::string& id, const std::string& bytes) const {
  return writeFileReplace((fs::path(kindDir(kind)) / (id + ".json")).string(), bytes, 0644);
}

void Docs::storeThumb(const std::string& kind, const std::string& id, const std::string& png) const {
  std::ofstream out(fs::path(kindDir(kind)) / (id + ".png"), std::ios::binary | std::ios::trunc);
  if (out) out.write(png.data(), std::streamsize(png.size()));
}

void Docs::remove(const std::string& kind, const std::string& id) const {
  // The folder is resolved once, so both deletions hit the same user even if the sign-in changes
  // in between.
  const fs::path dir = kindDir(kind);
  std::error_code ec;
  fs::remove(dir / (id + ".json"), ec);
  fs::remove(dir / (id + ".png"), ec);
}

}  // namespace vesk
