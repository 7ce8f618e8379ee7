#pragma once
// Replacing one stored file from several requests at once while others read
// it, against the real program: what no reader and no writer may ever see.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {

struct RaceCount {
  int reads = 0;         // GETs answered
  int torn = 0;          // GETs whose body is none of the bodies written
  int writes = 0;        // PUTs sent
  int failedWrites = 0;  // PUTs not answered 200
};

// Each of `writers` threads PUTs the bodies in turn, `rounds` times, to path
// on 127.0.0.1:port, while `readers` threads GET it until the writers are
// done. The first body must be stored before the call.
inline RaceCount raceReplace(int port, const std::string& path, const std::vector<std::string>& bodies, int writers,
                             int readers, int rounds) {
  std::atomic<int> reads{0}, torn{0}, writes{0}, failed{0}, writing{writers};
  auto client = [port] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(60));
    return c;
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      auto c = client();
      for (int r = 0; r < rounds; ++r) {
        const std::string& body = bodies[size_t(w + r) % bodies.size()];
        auto res = c.Put(path, body, "application/json");
        ++writes;
        if (!res || res->status != 200) ++failed;
      }
      --writing;
    });
  for (int i = 0; i < readers; ++i)
    threads.emplace_back([&] {
      auto c = client();
      while (writing.load() > 0) {
        auto res = c.Get(path);
        ++reads;
        if (!res || res->status != 200 || std::find(bodies.begin(), bodies.end(), res->body) == bodies.end()) ++torn;
      }
    });
  for (auto& t : threads) t.join();
  return RaceCount{reads.load(), torn.load(), writes.load(), failed.load()};
}

// Valid JSON documents of about `size` bytes that differ from each other
// in every part, so a mixture of two is none of them.
inline std::vector<std::string> raceBodies(size_t size, int count) {
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) {
    std::string items;
    for (size_t i = 0; items.size() < size; ++i) {
      if (!items.empty()) items += ',';
      items += "\"" + std::string(1, char('a' + k)) + std::to_string(i) + "\"";
    }
    out.push_back("{\"name\":\"Fassung " + std::to_string(k) + "\",\"items\":[" + items + "]}");
  }
  return out;
}

}  // namespace vesk::testing
