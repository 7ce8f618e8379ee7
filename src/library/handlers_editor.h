#pragma once
// The texture editor's routes: writing an edited texture into its dictionary,
// restoring the backup, and the per-user project documents.
#include <functional>
#include <memory>
#include <string>

namespace vesk {

class Router;
class Store;
class Library;
class ResponseCache;

struct EditorDeps {
  std::shared_ptr<Store> store;  // its folder is the data folder
  std::shared_ptr<Library> lib;
  std::shared_ptr<ResponseCache> cache;
  std::function<std::string()> userFolder;  // the signed-in user's folder below projects/
};

// POST /api/tex/{id}/{f}/{t}/write, POST /api/tex/{id}/{f}/restore,
// GET and PUT /api/project/{id}/{f}/{t}.
void registerEditor(Router& r, const EditorDeps& d);

// Body limits: the edited image (120 MiB) and a project with its images (300 MiB).
inline constexpr size_t kLimitTexImage = size_t(120) << 20;
inline constexpr size_t kLimitProject = size_t(300) << 20;

}  // namespace vesk
