#include "app/server.h"

#include "accounts/account.h"
#include "accounts/auth.h"
#include "accounts/handlers_auth.h"
#include "accounts/handlers_online.h"
#include "accounts/online.h"
#include "app/handlers_core.h"
#include "core/http.h"
#include "core/store.h"
#include "designs/assets.h"
#include "designs/docs.h"
#include "designs/handlers_assets.h"
#include "designs/handlers_docs.h"
#include "export/handlers_export.h"
#include "export/runs.h"
#include "intake/deps.h"
#include "intake/handlers_import.h"
#include "intake/handlers_rename.h"
#include "intake/handlers_share.h"
#include "intake/runs.h"
#include "library/deps.h"
#include "library/handlers_editor.h"
#include "library/handlers_library.h"
#include "library/handlers_preview.h"
#include "library/handlers_remove.h"
#include "library/handlers_shrink.h"
#include "library/handlers_work.h"
#include "library/library.h"
#include "library/shrink.h"
#include "library/work.h"
#include "ped/handlers_ped.h"
#include "ped/pedfolder.h"
#include "update/handlers_update.h"
#include "update/update.h"

#include <thread>

namespace vesk {

Server::Server(std::shared_ptr<Store> st) : store(std::move(st)) {
  lib = std::make_shared<Library>(store);
  work = std::make_shared<WorkFolders>(store->dir(), lib);
  // Overrides follow the keys that root changes move (the work folders hold
  // the library, so the library holds them only weakly).
  lib->setKeyMoveHook([w = std::weak_ptr<WorkFolders>(work)](const KeyMoveFn& move) {
    if (auto wf = w.lock()) (void)wf->moveKeys(move);
  });
  cache = std::make_shared<ResponseCache>();
  updater = std::make_shared<Updater>(store->dir(), updateUrlSetting(), builtinPublicKey());
  auth = Auth::openAuth(store->dir());
  account = Account::openAccount(store->dir());
  docs = std::make_shared<Docs>(store->dir(), [a = auth] { return a->userID(); });
  exports = std::make_shared<ExportRuns>();
  intake = std::make_shared<IntakeRuns>();
  assets = AssetStore::openAssets(store->dir());
  online = std::make_shared<Online>(
      OnlineDeps{store->dir(), store, lib, assets, account, [a = auth] { return !a->userID().empty(); }});
  ped = std::make_shared<PedFolder>(store->dir());
  shrinks = std::make_shared<ShrinkRuns>();
  work->loadWork();

  const LibraryDeps library{store, lib, work, cache};
  registerCore(router, heartbeat, store, lib);
  registerLibrary(router, library);
  registerPreview(router, library);
  registerWork(router, library);
  registerRemove(router, library);
  registerExport(router, ExportDeps{store, lib, work, exports});
  registerUpdate(router, *updater);
  // After a sign-in the credential is fresh: mirror the online database.
  registerAuth(router, *auth, *account, [o = online] {
    if (o->ready() && o->beginSync()) std::thread([o] { o->runSync(); }).detach();
  });
  registerAccount(router, *account);
  registerDocs(router, *docs);
  const IntakeDeps intakeDeps{store, lib, intake};
  registerImport(router, intakeDeps);
  registerShare(router, intakeDeps);
  registerRename(router, intakeDeps);
  registerAssets(router, *assets);
  registerOnline(router, *online, *account, [a = auth] { return !a->userID().empty(); });
  registerEditor(router, EditorDeps{store, lib, cache, [a = auth] { return userFolderName(a->userID()); }});
  registerShrink(router, ShrinkDeps{store, lib, cache, shrinks});
  registerPed(router, PedDeps{store, lib, work, cache, ped});
}

Server::~Server() = default;

void Server::install(httplib::Server& http) { installRoutes(http, router, port_); }

}  // namespace vesk
