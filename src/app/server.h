#pragma once
// The composition root: the one Server of the process. It owns every
// long-lived component and wires every route group into one route table.
//
// Adding a subsystem: put its state in a component class with its own lock in
// the subsystem's folder; give the folder one registerX(Router&, ...) per route
// group that takes the components it needs (or a small deps struct); then add
// the component as a member below and one registerX line to Server's
// constructor. Feature folders never include this header; src/core never
// includes a feature folder.
#include <httplib.h>

#include <memory>

#include "core/cache.h"
#include "core/heartbeat.h"
#include "core/router.h"

namespace vesk {

class Store;
class Library;
class WorkFolders;
class Updater;
class Auth;
class Account;
class Docs;
class ExportRuns;
struct IntakeRuns;
class AssetStore;
class Online;
class PedFolder;
class ShrinkRuns;

class Server {
 public:
  // newServer: builds the components on an opened store, loads the work folders
  // and registers every route group; lastPing = now, not pinged.
  explicit Server(std::shared_ptr<Store> store);
  ~Server();

  std::shared_ptr<Store> store;
  std::shared_ptr<Library> lib;
  std::shared_ptr<WorkFolders> work;     // work folders and overrides
  std::shared_ptr<ResponseCache> cache;  // mesh and texture previews
  std::shared_ptr<ExportRuns> exports;   // the real export run: progress, cancel
  Heartbeat heartbeat;                   // GET /api/ping, read by the watchdog
  std::shared_ptr<Updater> updater;      // update check, download and swap
  std::shared_ptr<Auth> auth;            // Discord sign-in state
  std::shared_ptr<Account> account;      // online database address, credential, role
  std::shared_ptr<Docs> docs;            // per-user studio documents
  std::shared_ptr<IntakeRuns> intake;    // import run and share archive progress
  std::shared_ptr<AssetStore> assets;    // the user's designs (logos, badges)
  std::shared_ptr<Online> online;        // online database sync and upload
  std::shared_ptr<PedFolder> ped;        // body parts of the studio's game figures
  std::shared_ptr<ShrinkRuns> shrinks;   // the texture shrink run: progress, cancel

  // The route table of every group; filled by the constructor.
  Router router;

  // Installs the routes, the static files and the request checks on http.
  // Requests are accepted only for Host 127.0.0.1:<port> or localhost:<port>,
  // so setPort comes first.
  void install(httplib::Server& http);
  void setPort(int port) { port_ = port; }
  int port() const { return port_; }

 private:
  int port_ = 0;
};

}  // namespace vesk
