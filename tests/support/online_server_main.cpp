// The loopback online database as a program, for the browser tests:
//   online-server <folder> [--credential=c] [--role=r] [--hold=<path>]...
// Serves the folder's files, prints its port on the first line and runs
// until stdin closes. POST /test/release lets held files go.
#include <iostream>
#include <string>

#include "support/online_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "online-server <ordner> [--credential=c] [--role=r] [--hold=pfad]\n";
    return 2;
  }
  std::string credential = "cred-1", role = "owner";
  std::vector<std::string> held;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--credential=", 0) == 0) credential = a.substr(13);
    if (a.rfind("--role=", 0) == 0) role = a.substr(7);
    if (a.rfind("--hold=", 0) == 0) held.push_back(a.substr(7));
  }
  vesk::testing::OnlineServer srv(credential, role);
  srv.loadFolder(vesk::platform::toPath(argv[1]));
  if (!held.empty()) srv.hold();
  for (const auto& p : held) srv.setFail(p, vesk::testing::Fail::Hold);
  std::cout << srv.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
