#pragma once
// The components the intake route groups work on; the composition root fills
// one and hands it to each registerX of this folder.
#include <memory>

namespace vesk {

class Store;
class Library;
struct IntakeRuns;

struct IntakeDeps {
  std::shared_ptr<Store> store;
  std::shared_ptr<Library> lib;
  std::shared_ptr<IntakeRuns> runs;
};

}  // namespace vesk
