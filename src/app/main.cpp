// VESK-Studio: mode dispatch, then the local server.
#include <iostream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/options.h"
#include "formats/selftest.h"
#include "platform/console.h"
#include "update/release.h"
#include "update/uninstall.h"
#include "update/update.h"

int main(int argc, char** argv) {
  using namespace vesk;
  std::vector<std::string> args = platform::programArguments(argc, argv);
  Options opts;
  std::string err;
  switch (parseOptions(args, opts, err)) {
    case ParseOutcome::Help:
      platform::useParentConsole();
      std::cout << usageText("VESK-Studio");
      return 0;
    case ParseOutcome::Error:
      platform::useParentConsole();
      std::cerr << err << "\n" << usageText("VESK-Studio");
      return 2;
    case ParseOutcome::Ok:
      break;
  }
  if (!opts.genkey.empty() || !opts.release.empty() || !opts.selftest.empty()) platform::useParentConsole();
  if (int rc = runDeveloperCommand(opts); rc >= 0) return rc;
  if (opts.uninstall) return runUninstall();
  cleanupOldVersions();
  if (!opts.selftest.empty()) return runSelfTest(opts.selftest, opts.out);
  return runServer(opts);
}
