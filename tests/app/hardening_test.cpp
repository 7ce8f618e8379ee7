// Black-box: the real program under hostile requests and load. Memory bounds
// are the peak resident size (VmHWM on Linux, the peak working set on Windows)
// read after the requests; they are properties of the program, not timings.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "app/handlers_core.h"
#include "core/json.h"
#include "core/transport.h"
#include "fixtures/fixture.h"
#include "support/process.h"
#include "support/program.h"
#include "support/socket.h"
#include "support/testutil.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace std::chrono_literals;
using testing::peakRss;
using testing::Program;
using testing::TempDir;
using testing::waitForPort;
using Clock = std::chrono::steady_clock;

constexpr size_t MiB = size_t(1) << 20;


// A plain TCP connection for requests no HTTP client library would send; no
// single send or receive may hang the test.
struct Raw : testing::LoopbackSocket {
  explicit Raw(int port) : LoopbackSocket(port, 30s) {}
  bool send(const std::string& s) { return sendAll(s); }
  // Whether the server has written something (or closed) yet, without waiting.
  bool replied() { return readable(); }
  // One reply: its head and Content-Length bytes of body, or everything up to
  // the server's close.
  std::string readReply() {
    std::string out;
    char buf[65536];
    for (;;) {
      size_t head = out.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::string lower = out.substr(0, head);
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        size_t cl = lower.find("content-length:");
        if (cl != std::string::npos && out.size() >= head + 4 + std::stoul(lower.substr(cl + 15))) break;
      }
      std::ptrdiff_t n = receive(buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  // Sends `piece` again and again until the server answers or `most` bytes went
  // out; returns the bytes sent.
  size_t stream(const std::string& piece, size_t most) {
    size_t sent = 0;
    while (sent < most && !replied()) {
      if (!send(piece)) break;
      sent += piece.size();
    }
    return sent;
  }
};

int statusOf(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}
std::string bodyOf(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

// `inflated` zero bytes as one gzip member.
std::string gzipZeros(size_t inflated) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string in(MiB, '\0'), out;
  std::vector<char> buf(256 << 10);
  for (size_t done = 0; done < inflated; done += in.size()) {
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    const int flush = done + in.size() >= inflated ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = uInt(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

class Hardening : public ::testing::Test {
 protected:
  void SetUp() override {
    prog = std::make_unique<Program>(std::vector<std::string>{"--port=0", "--no-browser", "--data", data.str()},
                                     data.path / "out.txt");
    port = waitForPort(data.path);
    ASSERT_GT(port, 0);
    host = "127.0.0.1:" + std::to_string(port);
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30s);
    return c;
  }
  int ping() {
    auto r = client().Get("/api/ping");
    return r ? r->status : 0;
  }
  TempDir data;
  std::unique_ptr<Program> prog;
  int port = -1;
  std::string host;
};

// Request bodies: one limit on the bytes the handlers would see, whatever the
// transport, and never more of a body in memory than its route takes; heads
// bounded in size. Each case must leave the program answering and its peak
// resident size less than 100 MiB above idle.
TEST_F(Hardening, HostileBodiesAndHeadsStayBounded) {
  const size_t idle = peakRss(prog->pid);
  ASSERT_GT(idle, 0u);
  const std::string gzipBomb = gzipZeros(size_t(1536) * MiB);  // 1.5 GiB of zeros
  std::cout << "gzip body: " << gzipBomb.size() << " bytes\n";
  const std::string chunk = [] {
    std::string data(MiB, 'x');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  }();
  const std::string post = "POST /api/roots HTTP/1.1\r\nHost: " + host + "\r\n";
  const std::string upload = "POST /api/lib/upload?name=jbib_000_u.ydd&batch=endlos HTTP/1.1\r\nHost: " + host + "\r\n";
  // columns: name, head, body piece (sent once, or repeated up to `repeat`
  // bytes while the server reads), expected status
  struct Case {
    std::string name;
    std::string head;
    std::string body;
    size_t repeat;
    int status;
  };
  const Case cases[] = {
      {"length over the limit", post + "Content-Length: 10737418240\r\n\r\n", "", 0, 413},
      {"chunked without end", post + "Transfer-Encoding: chunked\r\n\r\n", chunk, size_t(2048) * MiB, 413},
      {"upload chunked without end", upload + "Transfer-Encoding: chunked\r\n\r\n", chunk, size_t(2048) * MiB, 413},
      // Without Content-Length and chunking the body is empty (HTTP/1.1): the
      // route answers at once and what follows is never taken as a body.
      {"no length: empty body", post + "Content-Type: application/json\r\n\r\n", std::string(MiB, ' '),
       size_t(2048) * MiB, 400},
      {"chunk size line without end", post + "Transfer-Encoding: chunked\r\n\r\n", std::string(MiB, 'f'),
       size_t(2048) * MiB, 400},
      {"gzip bomb", post + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipBomb.size()) + "\r\n\r\n",
       gzipBomb, 0, 415},
      {"gzip bomb, chunked", post + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 0, 415},
      {"deflate", post + "Content-Encoding: deflate\r\nContent-Length: 4\r\n\r\n", "abcd", 0, 415},
      {"brotli", post + "Content-Encoding: br\r\nContent-Length: 4\r\n\r\n", "abcd", 0, 415},
      {"ten thousand headers", [&] {
         std::string h = "GET /api/ping HTTP/1.1\r\nHost: " + host + "\r\n";
         for (int i = 0; i < 10000; ++i) h += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'a') + "\r\n";
         return h + "\r\n";
       }(), "", 0, 431},
      {"one header of a megabyte", "GET /api/ping HTTP/1.1\r\nHost: " + host + "\r\nX-Big: " + std::string(MiB, 'a') + "\r\n\r\n",
       "", 0, 431},
      {"request line without end", "GET /" + std::string(8 * MiB, 'a'), "", 0, 431},
      {"address over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "", 0, 414},
      {"broken request line", "BREW /kanne\r\nHost: " + host + "\r\n\r\n", "", 0, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(port);
    ASSERT_TRUE(r.connected());
    r.send(c.head);
    size_t sent = c.head.size();
    if (c.repeat) sent += r.stream(c.body, c.repeat);
    else if (!c.body.empty()) r.send(c.body);
    const std::string reply = r.readReply();
    EXPECT_EQ(statusOf(reply), c.status) << reply.substr(0, 200);
    Json j;
    ASSERT_TRUE(decodeFirstJSON(bodyOf(reply), j)) << reply.substr(0, 200);
    EXPECT_EQ(j.size(), 1u);
    EXPECT_TRUE(j["error"].is_string());
    if (c.repeat) {
      EXPECT_LT(sent, kMaxBody + 64 * MiB) << "the server read on past its limit";
    }
    EXPECT_EQ(ping(), 200);
    const size_t peak = peakRss(prog->pid);
    std::cout << c.name << ": sent " << sent / MiB << " MiB, peak RSS " << peak / MiB << " MiB\n";
    EXPECT_LT(peak, idle + 100 * MiB);
  }
  // The upload that never ended left nothing in the library folder.
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(data.path / "library" / "endlos", ec) || fs::is_empty(data.path / "library" / "endlos", ec));

  // Bodies within the limit still arrive whole in every transport.
  auto c = client();
  const std::string add = R"({"add":)" + testing::jsonQuote(pathText(data.path / "gibtsnicht")) + R"(})";
  auto plain = c.Post("/api/roots", add, "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
  EXPECT_NE(plain->body.find("existiert nicht"), std::string::npos) << plain->body;
  Raw chunked(port);
  chunked.send(post + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", add.size());
  chunked.send(size + add + "\r\n0\r\n\r\n");
  const std::string reply = chunked.readReply();
  EXPECT_EQ(statusOf(reply), plain->status) << reply;
  EXPECT_EQ(bodyOf(reply), plain->body);
}

// Slow clients: more connections than the old fixed 64 workers trickle their
// heads a byte at a time. The heartbeat must answer meanwhile, and the program
// must drop the trickling connections instead of waiting for them.
TEST_F(Hardening, SlowClientsCannotStarveTheHeartbeat) {
  constexpr int kSlow = 100;
  const std::string head = "GET /api/ping HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(slow.back()->connected());
  }
  std::atomic<bool> stop{false};
  std::vector<char> dropped(kSlow, 0), answered(kSlow, 0);
  std::thread trickle([&] {
    const auto giveUp = Clock::now() + 60s;
    for (size_t at = 0; !stop && at < head.size() && Clock::now() < giveUp; ++at) {
      int open = 0;
      for (int i = 0; i < kSlow; ++i) {
        if (dropped[i]) continue;
        if (slow[i]->replied()) {
          char b[64];
          std::ptrdiff_t n = slow[i]->receive(b, sizeof b);
          if (n > 0) answered[i] = 1;
          dropped[i] = 1;
          continue;
        }
        if (!slow[i]->send(std::string(1, head[at]))) dropped[i] = 1;
        else ++open;
      }
      if (open == 0) break;
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(500ms);  // every slow connection accepted and trickling
  std::vector<double> ms;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = Clock::now();
    EXPECT_EQ(ping(), 200);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(100ms);
  }
  trickle.join();
  std::sort(ms.begin(), ms.end());
  std::cout << "ping under " << kSlow << " slow clients: median " << ms[ms.size() / 2] << " ms, max " << ms.back()
            << " ms\n";
  int droppedCount = 0, answeredCount = 0;
  for (int i = 0; i < kSlow; ++i) droppedCount += dropped[i], answeredCount += answered[i];
  EXPECT_EQ(droppedCount, kSlow) << "trickling connections must be dropped before their head completes";
  EXPECT_EQ(answeredCount, 0);
  EXPECT_EQ(ping(), 200);
}

// One peer holds at most kMaxConnectionsPerClient connections; the rest get a
// JSON 503 at once instead of waiting.
TEST_F(Hardening, ConnectionsOverTheCapAreRefusedAtOnce) {
  constexpr int kOver = 5;
  std::vector<std::unique_ptr<Raw>> idle;
  // Each connection asks for the window's held connection, which the program
  // keeps open as long as the client stays: the admitted ones stay counted
  // however slowly a loaded machine accepts them (an idle connection would
  // end at its head deadline, perhaps before the last one is accepted).
  const std::string hold = "GET /api/ping/hold HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  for (int i = 0; i < kMaxConnectionsPerClient + kOver; ++i) {
    idle.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(idle.back()->connected());
    ASSERT_TRUE(idle.back()->send(hold));
  }
  // The refusals come at once; the admitted connections get their held reply.
  int refused = 0;
  std::vector<char> seen(idle.size(), 0);
  const auto giveUp = Clock::now() + 60s;
  while (refused < kOver && Clock::now() < giveUp) {
    for (size_t i = 0; i < idle.size(); ++i) {
      if (seen[i] || !idle[i]->replied()) continue;
      seen[i] = 1;
      char buf[512] = {};
      std::ptrdiff_t n = idle[i]->receive(buf, sizeof buf - 1);
      if (n > 0 && statusOf(buf) == 503) {
        ++refused;
        EXPECT_NE(std::string(buf).find("{\"error\":"), std::string::npos) << buf;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(refused, kOver);
  // The held connections end at their next beat once their clients left;
  // then the client is served again.
  idle.clear();
  int status = 0;
  for (const auto until = Clock::now() + 30s; Clock::now() < until && (status = ping()) != 200;)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status, 200);
}

// Two hundred clients at once: every one is answered (the accept queue holds them).
TEST_F(Hardening, BurstOfConcurrentClientsIsServed) {
  constexpr int kClients = 200;
  std::atomic<int> ok{0}, ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (ready < kClients) std::this_thread::yield();
      if (ping() == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kClients);
}

// Other web pages: no framing, no subresource or script requests of another
// site into the API, an empty Origin is foreign.
TEST_F(Hardening, OtherSitesCannotActThroughTheProgram) {
  auto c = client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");

  const std::string own = "http://" + host;
  // columns: method, path, Sec-Fetch-Site, -Mode, -Dest, Origin ("-" = none), expected status
  const std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, int> cases[] = {
      {"GET", "/api/fs?path=/", "cross-site", "no-cors", "image", "-", 403},     // <img src=…/api/fs>
      {"GET", "/api/fs?path=/", "same-site", "no-cors", "image", "-", 403},      // a page on another local port
      {"GET", "/api/ping", "cross-site", "cors", "empty", "http://evil.example", 403},
      {"GET", "/api/state", "cross-site", "navigate", "document", "-", 403},     // the API is never a page
      {"GET", "/api/state", "cross-site", "navigate", "iframe", "-", 403},
      {"POST", "/api/roots", "cross-site", "no-cors", "empty", "http://evil.example", 403},
      {"GET", "/", "cross-site", "navigate", "iframe", "-", 403},                // framed page
      {"GET", "/app.js", "cross-site", "no-cors", "script", "-", 403},
      {"GET", "/auth/callback", "cross-site", "navigate", "iframe", "-", 403},
      {"GET", "/auth/callback", "cross-site", "navigate", "document", "-", 200},  // Discord's return after sign-in
      {"GET", "/", "cross-site", "navigate", "document", "-", 200},             // a link to the program
      {"GET", "/", "none", "navigate", "document", "-", 200},                   // the app window
      {"GET", "/api/state", "same-origin", "cors", "empty", "-", 200},           // the program's own page
      {"POST", "/api/roots", "same-origin", "cors", "empty", own, 400},          // reaches the route
      {"POST", "/api/roots", "-", "-", "-", "", 403},                           // empty Origin
      {"POST", "/api/roots", "-", "-", "-", "null", 403},
      {"POST", "/api/roots", "-", "-", "-", "-", 400},                          // no browser: reaches the route
  };
  for (const auto& [method, path, site, mode, dest, origin, status] : cases) {
    SCOPED_TRACE(method + " " + path + " site=" + site + " mode=" + mode + " dest=" + dest + " origin=" + origin);
    httplib::Headers h;
    if (site != "-") h.emplace("Sec-Fetch-Site", site);
    if (mode != "-") h.emplace("Sec-Fetch-Mode", mode);
    if (dest != "-") h.emplace("Sec-Fetch-Dest", dest);
    if (origin != "-") h.emplace("Origin", origin);
    auto r = method == "GET" ? c.Get(path.c_str(), h) : c.Post(path.c_str(), h, "kein json", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << r->body;
    if (status == 403) {
      EXPECT_NE(r->body.find("Zugriff verweigert"), std::string::npos) << r->body;
    }
  }
}

// GET /api/ping names the data folder, so a port file that points at an
// instance of another folder does not make a new start hand over to it.
TEST_F(Hardening, StalePortFileOfAnotherFolderIsNotHandedOver) {
  auto p = client().Get("/api/ping");
  ASSERT_TRUE(p);
  Json j = Json::parse(p->body);
  EXPECT_EQ(j["data"], dataFolderId(data.str()));
  EXPECT_EQ(j["data"], dataFolderId(data.str() + "/"));
  EXPECT_EQ(j["data"].get<std::string>().size(), 16u);
  EXPECT_EQ(p->body.find(data.str()), std::string::npos) << "the path itself stays out of the reply";

  TempDir other;
  testing::writeAll(other.path / "port", std::to_string(port));  // left behind, now names our instance
  Program second({"--port=0", "--no-browser", "--data", other.str()}, other.path / "out.txt");
  int secondPort = -1;
  for (int i = 0; i < 300 && secondPort < 0; ++i) {
    std::string text = testing::readAll(other.path / "port");
    if (!text.empty() && text != std::to_string(port)) secondPort = std::atoi(text.c_str());
    else std::this_thread::sleep_for(30ms);
  }
  ASSERT_GT(secondPort, 0) << "the second start handed over to the other folder's instance";
  httplib::Client c2("127.0.0.1", secondPort);
  c2.set_read_timeout(30s);
  auto p2 = c2.Get("/api/ping");
  ASSERT_TRUE(p2);
  EXPECT_EQ(Json::parse(p2->body)["data"], dataFolderId(other.str()));
  EXPECT_EQ(second.wait(0ms), -1) << "the second instance must keep running";
}


// The response cache is bounded in bytes: 36 previews of 16 MiB each (fewer
// than the 48 entries allowed) would hold 576 MiB; the program keeps at most
// 256 MiB of them.
// The real program with its data folder in data/daten and `lib` as its
// library folder.
struct ProgramOnLibrary {
  ProgramOnLibrary(const TempDir& data, const fs::path& lib)
      : prog({"--port=0", "--no-browser", "--data", pathText(data.path / "daten"), "--root", pathText(lib)},
             data.path / "out.txt"),
        port(waitForPort(data.path / "daten")),
        client("127.0.0.1", port) {
    client.set_read_timeout(60s);
  }
  // The listed items once the scan has ended with n of them, or what is
  // listed after 30 s.
  Json itemsWhen(size_t n) {
    Json items;
    for (int i = 0; i < 600; ++i) {
      auto r = client.Get("/api/items");
      auto st = client.Get("/api/state");
      if (!r || !st) return Json::array();
      items = Json::parse(r->body);
      if (items.is_array() && items.size() == n && !Json::parse(st->body)["scan"]["running"].get<bool>()) break;
      std::this_thread::sleep_for(50ms);
    }
    return items;
  }
  Program prog;
  int port;
  httplib::Client client;
};

// A dictionary with one 2048 x 2048 texture of noise (a PNG of it does not
// compress: about 16 MB), and a drawable to go with it, as file contents.
std::string noiseDictionary() {
  fixture::YtdSpec noise;
  noise.textures = {{"rauschen", 2048, 2048, 21 /* A8R8G8B8 */, 1, 7, false}};
  const auto ytd = fixture::buildYTD(noise);
  return std::string(ytd.begin(), ytd.end());
}
std::string plainDrawable() {
  const auto ydd = fixture::buildYDD(fixture::YddSpec{});
  return std::string(ydd.begin(), ydd.end());
}

TEST(HardeningCache, PreviewCacheStaysWithinItsByteBound) {
  TempDir data;
  const fs::path lib = data.path / "lib";
  fs::create_directories(lib);
  // One dictionary of noise, shared by all items through links (hard links
  // on Windows, where symbolic ones need rights).
  const std::string ydd = plainDrawable();
  testing::writeAll(data.path / "rauschen.ytd", noiseDictionary());
  constexpr int kItems = 36;
  for (int i = 0; i < kItems; ++i) {
    char num[8];
    std::snprintf(num, sizeof num, "%03d", i);
    testing::writeAll(lib / toPath("jbib_" + std::string(num) + "_u.ydd"), ydd);
    const fs::path dict = lib / toPath("jbib_diff_" + std::string(num) + "_a_uni.ytd");
#ifdef _WIN32
    fs::create_hard_link(data.path / "rauschen.ytd", dict);
#else
    fs::create_symlink(data.path / "rauschen.ytd", dict);
#endif
  }
  ProgramOnLibrary app(data, lib);
  ASSERT_GT(app.port, 0);
  httplib::Client& c = app.client;
  const Json items = app.itemsWhen(kItems);
  ASSERT_EQ(items.size(), size_t(kItems));
  size_t served = 0;
  for (const auto& it : items) {
    auto r = c.Get(("/api/tex/" + it["id"].get<std::string>() + "/0/0").c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    served += r->body.size();
  }
  const size_t peak = peakRss(app.prog.pid);
  std::cout << "previews served: " << served / MiB << " MiB, peak RSS " << peak / MiB << " MiB\n";
  EXPECT_GT(served, 560 * MiB) << "the previews must be larger together than the bound they test";
  EXPECT_LT(peak, 512 * MiB);
}

// A reply of megabytes reaches a reader that takes it slowly but steadily:
// only a reader that takes nothing for the whole write time-out may lose the
// connection. (On Windows a send that runs out of time fails as a whole, so
// a reply handed to one send would break off here.)
TEST(HardeningSlowReader, GetsALargeReplyWhole) {
  TempDir data;
  const fs::path lib = data.path / "lib";
  fs::create_directories(lib);
  testing::writeAll(lib / "jbib_000_u.ydd", plainDrawable());
  testing::writeAll(lib / "jbib_diff_000_a_uni.ytd", noiseDictionary());
  ProgramOnLibrary app(data, lib);
  const int port = app.port;
  ASSERT_GT(port, 0);
  httplib::Client& c = app.client;
  const Json items = app.itemsWhen(1);
  ASSERT_EQ(items.size(), 1u);
  const std::string path = "/api/tex/" + items[0]["id"].get<std::string>() + "/0/0";
  auto whole = c.Get(path.c_str());
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  // Read at 32 KiB every 20 ms (at most 1.6 MB/s): the reply takes far
  // longer than the program's 5 s write time-out beyond what the system's
  // buffers hold (up to 4 MiB), each piece of it far less.
  const size_t kPace = 32 << 10;
  ASSERT_GT(whole->body.size(), 1600u * 1024 * 8) << "the reply must outlast the time-out at this pace";
  testing::LoopbackSocket raw(port, 30s, 32 << 10);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.sendAll("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n\r\n"));
  std::string got;
  std::vector<char> buf(kPace);
  for (;;) {
    std::this_thread::sleep_for(20ms);
    std::ptrdiff_t n = raw.receive(buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), size_t(n));
  }
  EXPECT_EQ(statusOf(got), 200);
  EXPECT_EQ(bodyOf(got).size(), whole->body.size());
  EXPECT_TRUE(bodyOf(got) == whole->body);
}

}  // namespace
}  // namespace vesk
