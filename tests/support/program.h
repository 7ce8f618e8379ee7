#pragma once
// Starting the real VESK-Studio program in black-box tests.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk::testing {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace std::chrono_literals;

extern "C" char** environ;

// One running VESK-Studio process; killed when the object dies. env adds or
// replaces environment variables ("NAME=value") for the program only.
struct Program {
  pid_t pid = -1;
  fs::path outFile;

  Program(const std::vector<std::string>& args, const fs::path& out, const std::vector<std::string>& env = {})
      : outFile(out) {
    // The environment is built before fork: the child only calls exec.
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      std::string name = v.substr(0, v.find('='));
      bool replaced = false;
      for (const auto& x : env) replaced = replaced || x.substr(0, x.find('=')) == name;
      if (!replaced) vars.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      FILE* f = freopen(out.c_str(), "w", stdout);
      (void)f;
      dup2(fileno(stdout), 2);
      std::vector<char*> argv;
      std::string bin = VESK_BINARY;
      argv.push_back(bin.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  // Waits for the process to end by itself; returns its exit status or -1.
  int wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Waits until the data folder's port file names a port that answers.
inline int waitForPort(const fs::path& dataDir) {
  for (int i = 0; i < 300; ++i) {
    std::string text = readAll(dataDir / "port");
    if (!text.empty()) {
      int port = std::atoi(text.c_str());
      httplib::Client c("127.0.0.1", port);
      c.set_connection_timeout(1s);
      if (auto r = c.Get("/api/ping")) return port;
    }
    std::this_thread::sleep_for(30ms);
  }
  return -1;
}

// A status code and the decoded body (null when it is not JSON).
struct Reply {
  int status = 0;
  Json json;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The one way HTTP tests start the real program: on port 0 with a data folder
// inside its own temporary folder; gives clients and simple requests.
class Instance {
 public:
  TempDir tmp;
  std::filesystem::path data = tmp.path / "daten";

  // Starts the program on port 0 with the data folder and the extra options;
  // data may be prepared before. Its output goes to out().
  void start(const std::vector<std::string>& extra = {}) {
    std::filesystem::create_directories(data);
    std::vector<std::string> args = {"--port=0", "--no-browser", "--data", pathText(data)};
    args.insert(args.end(), extra.begin(), extra.end());
    prog_ = std::make_unique<Program>(args, out());
    port_ = waitForPort(data);
    ASSERT_GT(port_, 0) << readAll(out());
  }
  int port() const { return port_; }
  std::filesystem::path out() const { return tmp.path / "out.txt"; }
  // A client of the running program.
  httplib::Client client(std::chrono::seconds readTimeout = std::chrono::seconds(60)) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(readTimeout);
    return c;
  }
  void stop() { prog_.reset(); }
  // The process of the running program.
  pid_t pid() const { return prog_ ? prog_->pid : -1; }

  Reply get(const std::string& path) {
    httplib::Client c = client();
    return reply(c.Get(path));
  }
  Reply post(const std::string& path, const std::string& body, const std::string& type = "application/json") {
    httplib::Client c = client();
    return reply(c.Post(path, body, type));
  }

  // Polls until pred holds (true) or 30 seconds passed (false).
  static bool waitFor(const std::function<bool()>& pred) {
    for (int i = 0; i < 600; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The library list once it has n items and no scan runs.
  Json itemsWhen(size_t n) {
    Json items;
    waitFor([&] {
      items = get("/api/items").json;
      return items.is_array() && items.size() == n && !get("/api/state").json["scan"]["running"].get<bool>();
    });
    return items;
  }
  // The work list once it has n items and no scan runs.
  Json workWhen(size_t n) {
    Json work;
    waitFor([&] {
      work = get("/api/work").json;
      return work.is_object() && work["items"].size() == n && !work["scan"]["running"].get<bool>();
    });
    return work;
  }

 private:
  static Reply reply(const httplib::Result& r) {
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.headers = r->headers;
    out.json = Json::parse(r->body, nullptr, false);
    if (out.json.is_discarded()) out.json = nullptr;
    return out;
  }
  std::unique_ptr<Program> prog_;
  int port_ = -1;
};

// Sends raw bytes to 127.0.0.1:port and returns everything the server sends
// back until it closes the connection (or 30 s pass without data, so a broken
// server cannot hang the test). For requests an HTTP client cannot produce.
inline std::string rawExchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

}  // namespace vesk::testing
