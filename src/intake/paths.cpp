#include "intake/paths.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/datadir.h"
#include "platform/fspath.h"
#include "platform/platform.h"


namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

std::optional<std::string> safeRelPath(const std::string& text) {
  std::string s = text;
  std::replace(s.begin(), s.end(), '\\', '/');
  fs::path out;
  size_t start = 0;
  bool any = false;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string el = s.substr(start, end - start);
    start = end + 1;
    const auto notSpace = [](unsigned char c) { return !(c == ' ' || (c >= '\t' && c <= '\r')); };
    el.erase(el.begin(), std::find_if(el.begin(), el.end(), notSpace));
    el.erase(std::find_if(el.rbegin(), el.rend(), notSpace).base(), el.end());
    if (el.empty() || el == "." || el == "..") continue;
    for (char& c : el) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
    }
    if (el.size() > 120) el.resize(120);
    out /= toPath(el);
    any = true;
  }
  if (!any) return std::nullopt;
  return pathText(out);
}

bool pathInside(const std::string& path, const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::absolute(toPath(path), ec).lexically_normal();
  if (ec) return false;
  fs::path d = fs::absolute(toPath(dir), ec).lexically_normal();
  if (ec) return false;
  // A trailing separator leaves an empty last element; drop it on both sides.
  if (!p.has_filename()) p = p.parent_path();
  if (!d.has_filename()) d = d.parent_path();
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi)
    if (pi == p.end() || *pi != *di) return false;
  return true;
}

std::string lowerExt(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string e = name.substr(dot);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return e;
}

namespace {

bool walkDir(const std::string& dir, const std::string& rel,
             const std::function<bool(const std::string&, const std::string&)>& fn) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::listFolder(dir, nullptr, entries)) return true;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    const std::string path = pathText(toPath(dir) / toPath(e.name));
    const std::string r = rel.empty() ? e.name : rel + "/" + e.name;
    // A linked folder is not entered, so the walk never leaves its root.
    if (e.folder) {
      if (!e.link && !walkDir(path, r, fn)) return false;
      continue;
    }
    std::error_code ec;
    if (!fs::is_regular_file(toPath(path), ec) || ec) continue;
    if (!fn(path, r)) return false;
  }
  return true;
}

}  // namespace

void walkFiles(const std::string& root,
               const std::function<bool(const std::string& path, const std::string& rel)>& fn) {
  walkDir(root, "", fn);
}

std::string copyReplace(const std::string& source, const std::string& target) {
  std::error_code ec;
  const fs::path t = toPath(target);
  if (t.has_parent_path()) fs::create_directories(t.parent_path(), ec);
  if (ec) return ec.message();
  // A name of this copy's own: two imports at once never write into one
  // temporary file, and nothing already at the name is followed.
  const std::string tmp = tempNameBeside(target, ".tmp");
  // The library's copy lets the kernel move the bytes (no copy through a user
  // buffer); it refuses an existing file (and a link) like copyFile does.
  fs::copy_file(toPath(source), toPath(tmp), fs::copy_options::none, ec);
  if (!ec) fs::permissions(toPath(tmp), fs::perms(0644), ec);
  if (ec) {
    std::error_code rec;
    fs::remove(toPath(tmp), rec);
    return ec.message();
  }
  fs::rename(toPath(tmp), toPath(target), ec);
  if (ec) {
    std::error_code rec;
    fs::remove(toPath(tmp), rec);
    return ec.message();
  }
  return "";
}

}  // namespace vesk
