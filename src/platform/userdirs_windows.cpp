// The user's folders on Windows: fixed names below the profile folder, which
// covers both English and German profiles.
#include "platform/userdirs.h"

#include <filesystem>

#include "platform/platform.h"
#include "platform/fspath.h"

namespace vesk::platform {

std::vector<std::string> userContentFolders() {
  const std::string home = homeDir();
  if (home.empty()) return {};
  std::vector<std::string> out;
  for (const char* name : {"Desktop", "Downloads", "Documents", "Dokumente", "Videos", "Pictures"})
    out.push_back(pathText(toPath(home) / toPath(name)));
  return out;
}

std::vector<std::string> toolExportFolders() { return {"C:\\OpenIV", "D:\\OpenIV", "C:\\GTA", "D:\\GTA"}; }

}  // namespace vesk::platform
