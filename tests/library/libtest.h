#pragma once
// Helpers for the black-box tests of the library routes: one running program
// on a temporary data folder, JSON requests, and waiting for scans.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "fixtures/fixture.h"
#include "support/program.h"
#include "support/testutil.h"

namespace vesk::testing {

// Writes fixture bytes to a file, creating its folders.
inline void putFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(fixture::writeFile(p.string(), bytes), "");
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

// The program on a data folder inside its own temporary folder.
class Instance {
 public:
  TempDir tmp;
  std::filesystem::path data = tmp.path / "daten";

  // Starts the program; data may be prepared before.
  void start() {
    std::filesystem::create_directories(data);
    prog_ = std::make_unique<Program>(std::vector<std::string>{"--port=0", "--no-browser", "--data", data.string()},
                                      tmp.path / "out.txt");
    port_ = waitForPort(data);
    ASSERT_GT(port_, 0) << readAll(tmp.path / "out.txt");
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
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(60));
    return c;
  }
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

// The item of a list with the given name (null when absent).
inline Json byName(const Json& items, const std::string& name) {
  for (const auto& it : items)
    if (it["name"] == name) return it;
  return nullptr;
}

// The peak resident memory of a process so far (VmHWM of /proc/<pid>/status),
// in MiB; -1 when it cannot be read.
inline double peakRSSMiB(pid_t pid) {
  std::string status = readAll("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return -1;
  return std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

// Writes library.json naming the roots.
inline void writeRoots(const std::filesystem::path& data, const std::vector<std::string>& roots) {
  Json j = Json::object();
  j["roots"] = roots;
  j["meta"] = Json::object();
  writeAll(data / "library.json", j.dump());
}

}  // namespace vesk::testing
