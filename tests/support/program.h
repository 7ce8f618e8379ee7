#pragma once
// Starting the real VESK-Studio program in black-box tests.
#include <gtest/gtest.h>
#include <httplib.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/fspath.h"
#include "support/process.h"
#include "support/socket.h"
#include "support/testutil.h"

namespace vesk::testing {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace std::chrono_literals;

// One running VESK-Studio process; killed when the object dies. env adds or
// replaces environment variables ("NAME=value") for the program only.
struct Program {
  ProcessId pid = -1;
  fs::path outFile;

  Program(const std::vector<std::string>& args, const fs::path& out, const std::vector<std::string>& env = {})
      : outFile(out), proc_(VESK_BINARY, args, envMap(env), {}, out) {
    pid = proc_.id();
  }
  // Waits for the process to end by itself; returns its exit status or -1.
  int wait(std::chrono::milliseconds limit) {
    int st = proc_.wait(limit);
    if (st != -1) pid = -1;
    return st;
  }

 private:
  static std::map<std::string, std::string> envMap(const std::vector<std::string>& env) {
    std::map<std::string, std::string> m;
    for (const auto& kv : env) m[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    return m;
  }
  Process proc_;
};

// The peak resident size of a process so far (VmHWM on Linux, the peak
// working set on Windows), in bytes; 0 when it cannot be read. Peaks are
// properties of the program, not timings: they do not depend on the machine's speed.
inline size_t peakRss(ProcessId pid) { return peakMemory(pid); }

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
  // A client of the running program. Its time-outs bound each single read
  // and send: post() sends its body in pieces, since on Windows a send that
  // runs out of time fails as a whole.
  httplib::Client client(std::chrono::seconds readTimeout = std::chrono::seconds(60)) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(readTimeout);
    c.set_write_timeout(readTimeout);
    return c;
  }
  void stop() { prog_.reset(); }
  // The process of the running program.
  ProcessId pid() const { return prog_ ? prog_->pid : -1; }

  Reply get(const std::string& path) {
    httplib::Client c = client();
    return reply(c.Get(path));
  }
  Reply post(const std::string& path, const std::string& body, const std::string& type = "application/json") {
    httplib::Client c = client();
    return reply(c.Post(
        path, body.size(),
        [&body](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(body.data() + offset, std::min(length, kSendPiece));
        },
        type));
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
  static constexpr size_t kSendPiece = 256 << 10;
  std::unique_ptr<Program> prog_;
  int port_ = -1;
};

// Sends raw bytes to 127.0.0.1:port and returns everything the server sends
// back until it closes the connection (or 30 s pass without data, so a broken
// server cannot hang the test). For requests an HTTP client cannot produce.
inline std::string rawExchange(int port, const std::string& bytes) {
  LoopbackSocket s(port, 30s);
  std::string out;
  if (s.connected() && s.sendAll(bytes)) out = s.readToEnd();
  return out;
}

}  // namespace vesk::testing
