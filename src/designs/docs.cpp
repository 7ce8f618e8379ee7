#include "designs/docs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/datadir.h"
#include "core/json.h"
#include "platform/fspath.h"
#include "platform/platform.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

// Read through the platform's open, which lets a save replace the file while
// it is read (on Windows a stream would make that save fail).
bool readFile(const fs::path& p, std::string& out) {
  const int fd = platform::openFile(pathText(p), platform::OpenAs::Read);
  if (fd < 0) return false;
  out.clear();
  char buf[1 << 16];
  std::ptrdiff_t n;
  while ((n = platform::readSome(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  platform::closeFile(fd);
  return n == 0;
}

// Creates p with its parents and gives p and the depth-1 folders above it
// mode 0755 (the folders of this layout; the data folder keeps its mode).
void makeDirs(fs::path p, int depth) {
  std::error_code ec;
  fs::create_directories(p, ec);
  for (int i = 0; i < depth; ++i, p = p.parent_path()) fs::permissions(p, fs::perms(0755), ec);
}

int64_t mtimeMillis(const fs::path& p) {
  int64_t ns = 0;
  if (!platform::fileTime(pathText(p), ns)) return 0;
  return ns / 1000000;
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
    std::string text;
    if (!readFile(it->path(), text)) continue;
    DocInfo d;
    d.id = file.substr(0, file.size() - 5);
    d.name = d.id;
    Json j;
    if (decodeFirstJSON(text, j) && j.is_object()) {
      if (auto n = j.find("name"); n != j.end() && n->is_string() && !n->get<std::string>().empty())
        d.name = n->get<std::string>();
      for (const char* key : {"items", "objs"})
        if (auto l = j.find(key); l != j.end() && l->is_array()) d.count += int64_t(l->size());
    }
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
  std::ofstream out(toPath(kindDir(kind)) / toPath(id + ".png"), std::ios::binary | std::ios::trunc);
  if (out) out.write(png.data(), std::streamsize(png.size()));
}

void Docs::remove(const std::string& kind, const std::string& id) const {
  const fs::path dir = toPath(kindDir(kind));
  std::error_code ec;
  fs::remove(dir / toPath(id + ".json"), ec);
  fs::remove(dir / toPath(id + ".png"), ec);
}

}  // namespace vesk
