#pragma once
// The export routes of the HTTP API.
#include <memory>

#include "core/router.h"

namespace vesk {

class Store;
class Library;
class WorkFolders;
class ExportRuns;

// The components the export routes work on.
struct ExportDeps {
  std::shared_ptr<Store> store;
  std::shared_ptr<Library> lib;
  std::shared_ptr<WorkFolders> work;  // overrides applied while planning
  std::shared_ptr<ExportRuns> runs;   // the one real run: progress and cancel
};

// Adds POST /api/export (plan, or plan and write a FiveM resource; one real
// run at a time), GET /api/export/progress (how far the real run is),
// POST /api/export/cancel (stop it) and GET /api/export/{name} (download a
// zip of the exports folder).
void registerExport(Router& r, const ExportDeps& s);

}  // namespace vesk
