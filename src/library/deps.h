#pragma once
// The components the library's route groups work on. The composition root
// fills one and hands it to each registerX of this folder; handlers keep a copy.
#include <memory>

namespace vesk {

class Store;
class Library;
class WorkFolders;
class ResponseCache;

struct LibraryDeps {
  std::shared_ptr<Store> store;
  std::shared_ptr<Library> lib;
  std::shared_ptr<WorkFolders> work;
  std::shared_ptr<ResponseCache> cache;
};

}  // namespace vesk
