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

// Body limits. The edited image: any PNG of the largest texture the editor
// opens (8192 x 8192, kMaxFullPixels) fits, even one of noise that does not
// compress (256 MiB of pixels, a filter byte per row and the deflate framing).
// A project with its images (base and drawings as PNG data URLs): 400 MiB.
inline constexpr size_t kLimitTexImage = size_t(260) << 20;
inline constexpr size_t kLimitProject = size_t(400) << 20;

}  // namespace vesk
