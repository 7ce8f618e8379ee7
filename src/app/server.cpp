#include "app/server.h"

#include "accounts/account.h"
#include "accounts/auth.h"
#include "accounts/handlers_auth.h"
#include "app/handlers_core.h"
#include "core/http.h"
#include "core/store.h"
#include "designs/docs.h"
#include "designs/handlers_docs.h"
#include "export/handlers_export.h"
#include "export/runs.h"
#include "library/deps.h"
#include "library/handlers_library.h"
#include "library/handlers_preview.h"
#include "library/handlers_remove.h"
#include "library/handlers_work.h"
#include "library/library.h"
#include "library/work.h"
#include "ped/handlers_ped.h"
#include "ped/pedfolder.h"
#include "update/handlers_update.h"
#include "update/update.h"

namespace vesk {

Server::Server(std::shared_ptr<Store> st) : store(std::move(st)) {
  lib = std::make_shared<Library>(store);
  work = std::make_shared<WorkFolders>(store->dir(), lib);
  cache = std::make_shared<ResponseCache>();
  updater = std::make_shared<Updater>(store->dir(), updateUrlSetting(), builtinPublicKey());
  auth = Auth::openAuth(store->dir());
  account = Account::openAccount(store->dir());
  docs = std::make_shared<Docs>(store->dir(), [a = auth] { return a->userID(); });
  exports = std::make_shared<ExportRuns>();
  ped = std::make_shared<PedFolder>(store->dir());
  work->loadWork();

  const LibraryDeps library{store, lib, work, cache};
  registerCore(router, heartbeat, store, lib);
  registerLibrary(router, library);
  registerPreview(router, library);
  registerWork(router, library);
  registerRemove(router, library);
  registerExport(router, ExportDeps{store, lib, work, exports});
  registerUpdate(router, *updater);
  registerAuth(router, *auth, *account);
  registerAccount(router, *account);
  registerDocs(router, *docs);
  registerPed(router, PedDeps{store, lib, work, cache, ped});
}

Server::~Server() = default;

void Server::install(httplib::Server& http) { installRoutes(http, router, port_); }

}  // namespace vesk
