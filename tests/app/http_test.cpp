// Black-box tests: the real program on port 0 with a temporary data folder.
#include <gtest/gtest.h>
#include <httplib.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <regex>
#include <thread>

#include "app/handlers_core.h"
#include "core/json.h"
#include "formats/png.h"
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
using testing::TempDir;
using testing::Instance;
using testing::Program;
using testing::waitForPort;

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app = new Instance();
    const fs::path data = app->data;
    fs::create_directories(data / "import-tmp" / "old");
    testing::writeAll(data / "import-tmp" / "old" / "x", "x");
    testing::writeAll(data / "port", "garbage");  // a stale port file counts as no instance
    app->start({"--root", pathText(data) + "/lib/../lib"});
    port = app->port();
  }
  static void TearDownTestSuite() { delete app; }
  httplib::Client client() { return app->client(10s); }
  static Instance* app;
  static int port;
};
Instance* HttpTest::app = nullptr;
int HttpTest::port = -1;

std::string grayPNG(int w, int h) {
  Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t(i % 4 == 3 ? 255 : i * 7);
  std::vector<uint8_t> out;
  encodePNG(img, true, out);
  return std::string(out.begin(), out.end());
}

TEST_F(HttpTest, StartsCleanlyAndAnnouncesItself) {
  // port starts at -1, so a value above zero also shows that the suite setup stored one.
  ASSERT_GT(port, 0);
  // Exact equality: the file holds the digits alone, without a newline, and nothing of the seeded
  // text is left.
  EXPECT_EQ(testing::readAll(app->data / "port"), std::to_string(port));
  EXPECT_FALSE(fs::exists(app->data / "import-tmp"));
  std::string out = testing::readAll(app->out());
  EXPECT_NE(out.find("VESK Studio läuft auf http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos);
  std::string log = testing::readAll(app->data / "vesk.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} gestartet auf http://127\.0\.0\.1:\d+/)")))
      << log;
}

TEST_F(HttpTest, PingAndState) {
  auto c = client();
  auto ping = c.Get("/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(ping->body, "{\"app\":\"VESK Studio\",\"data\":\"" + dataFolderId(pathText(app->data)) + "\",\"ok\":true}\n");
  EXPECT_EQ(ping->get_header_value("Cache-Control"), "no-store");

  auto state = c.Get("/api/state");
  ASSERT_TRUE(state);
  Json j = Json::parse(state->body);
#ifdef _WIN32
  EXPECT_EQ(j["os"], "windows");
#else
  EXPECT_EQ(j["os"], "linux");
#endif
  EXPECT_EQ(j["hidden"], 0);
  EXPECT_EQ(j["scan"]["running"], false);
  ASSERT_TRUE(j["roots"].is_array());
  EXPECT_EQ(j["roots"][0], pathText(app->data / "lib"));  // --root is cleaned
}

TEST_F(HttpTest, StaticFilesHeadRangesAndNotFound) {
  auto c = client();
  auto index = c.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("/api/ping"), std::string::npos);

  auto head = c.Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  // HEAD sends no body but still announces the size a GET would deliver, so the length is taken
  // from the earlier GET.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(index->body.size()));
  auto headApi = c.Head("/api/ping");
  ASSERT_TRUE(headApi);
  EXPECT_EQ(headApi->status, 200);

  // Both ends of a byte range are inclusive: 2-11 is ten bytes, hence substr(2, 10).
  auto part = c.Get("/", {{"Range", "bytes=2-11"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, index->body.substr(2, 10));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-11/" + std::to_string(index->body.size()));
  // Without a start the number counts from the end, so this asks for the last five bytes.
  auto tail = c.Get("/", {{"Range", "bytes=-5"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, index->body.substr(index->body.size() - 5));
  // Relies on the page being no longer than 999999 bytes; a longer one would make this range
  // satisfiable.
  auto beyond = c.Get("/", {{"Range", "bytes=999999-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);

  auto redirect = c.Get("/index.html");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->get_header_value("Location"), "/");

  // API paths with another method fall through to the static files.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/items"}, {"GET", "/nichtda.js"}, {"POST", "/api/ping"}}) {
    SCOPED_TRACE(method + " " + path);
    auto r = method == "POST" ? c.Post(path.c_str(), "{}", "application/json") : c.Get(path.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 page not found\n");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
}

// The product's pictures: the rail logo and the page icon (also the avatar of
// a user without one), each the brand's tile with the white V at its middle.
TEST_F(HttpTest, LogoAndIconAreTheProductsPictures) {
  auto c = client();
  // columns: path, side in pixels
  const std::pair<std::string, int> pictures[] = {{"/logo.png", 128}, {"/favicon.png", 64}};
  for (const auto& [path, side] : pictures) {
    SCOPED_TRACE(path);
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    Image img;
    ASSERT_EQ(decodePNG(reinterpret_cast<const uint8_t*>(r->body.data()), r->body.size(), img), "");
    EXPECT_EQ(img.w, side);
    EXPECT_EQ(img.h, side);
    EXPECT_EQ(img.at(0, 0)[3], 0) << "rounded corner";
    const uint8_t* mid = img.at(side / 2, side * 72 / 100);  // on the V, above its point
    EXPECT_EQ(std::vector<int>(mid, mid + 4), (std::vector<int>{255, 255, 255, 255}));
    const uint8_t* top = img.at(side / 2, side / 16);  // the tile above the V: blue
    EXPECT_EQ(top[3], 255);
    EXPECT_GT(top[2], top[0] + 40);
  }
}

// Every kind of reply answers a Range header the same way: exactly the bytes
// asked for under 206, 416 for a start past the end, or the whole body under
// 200; never a cut body under 200 or a length it does not send. The client
// checks that each body has its announced length.
TEST_F(HttpTest, EveryRouteAnswersRangesExactlyOrWhole) {
  auto c = client();
  auto design = c.Post("/api/assets?name=Bereich", grayPNG(8, 8), "image/png");
  ASSERT_TRUE(design && design->status == 200) << (design ? design->body : "");
  const std::string id = Json::parse(design->body)["id"].get<std::string>();
  ASSERT_EQ(c.Put("/api/doc/packs/bereich", R"({"name": "Bereiche", "items": [1, 2, 3]})", "application/json")->status,
            200);
  const std::string routes[] = {"/", "/api/state", "/api/items", "/api/asset/" + id, "/api/doc/packs/bereich"};
  for (const auto& route : routes) {
    auto whole = c.Get(route);
    ASSERT_TRUE(whole && whole->status == 200) << route;
    const std::string& all = whole->body;
    const size_t n = all.size();
    ASSERT_GE(n, 3u) << route;
    // columns: Range header, status, first byte, last byte asked for (clipped to the body)
    const std::tuple<std::string, int, size_t, size_t> cases[] = {
        {"bytes=0-3", 206, 0, 3},
        {"bytes=2-", 206, 2, SIZE_MAX},
        {"bytes=1-5000", 206, 1, 5000},  // end past the body
        {"bytes=-2", 206, n - 2, SIZE_MAX},
        {"bytes=" + std::to_string(n) + "-", 416, 0, 0},
        {"bytes=0-0,2-2", 200, 0, SIZE_MAX},  // several ranges: the whole body
    };
    for (const auto& [range, status, first, lastAsked] : cases) {
      SCOPED_TRACE(route + " " + range);
      auto r = c.Get(route, {{"Range", range}});
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, status);
      const size_t last = std::min(lastAsked, n - 1);
      if (status == 206) {
        EXPECT_EQ(r->body, all.substr(first, last - first + 1));
        EXPECT_EQ(r->get_header_value("Content-Range"),
                  "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(n));
      } else if (status == 416) {
        EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */" + std::to_string(n));
      } else {
        EXPECT_EQ(r->body, all);
        EXPECT_FALSE(r->has_header("Content-Range"));
      }
    }
  }
  // A range of a design file only holds while If-Range still names its time.
  auto file = c.Get("/api/asset/" + id);
  const std::string modified = file->get_header_value("Last-Modified");
  ASSERT_FALSE(modified.empty());
  auto same = c.Get("/api/asset/" + id, {{"Range", "bytes=0-3"}, {"If-Range", modified}});
  EXPECT_EQ(same->status, 206);
  auto older = c.Get("/api/asset/" + id, {{"Range", "bytes=0-3"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}});
  EXPECT_EQ(older->status, 200);
  EXPECT_EQ(older->body, file->body);
}

TEST_F(HttpTest, RefusesForeignHostsAndCrossSiteWrites) {
  auto c = client();
  const std::string own = "127.0.0.1:" + std::to_string(port);
  // columns: method, Host, Origin ("" = none), expected status
  const std::tuple<std::string, std::string, std::string, int> cases[] = {
      {"GET", "evil.example:" + std::to_string(port), "", 403},
      {"GET", "127.0.0.1:1", "", 403},
      {"GET", "localhost:" + std::to_string(port), "", 200},
      {"GET", own, "http://evil.example", 200},  // a plain GET stays possible (navigation)
      {"POST", own, "http://evil.example", 403},
      {"POST", own, "http://localhost:" + std::to_string(port), 404},
      {"POST", own, "http://" + own, 404},
      {"POST", own, "", 404},
  };
  // The ping path has a GET route and no POST route, so a 404 for POST means the request passed
  // the host and origin check and then found no route. A 403 means it was stopped before that.
  // This way no case changes data in the shared instance.
  for (const auto& [method, host, origin, status] : cases) {
    SCOPED_TRACE(method + " Host=" + host + " Origin=" + origin);
    httplib::Headers h = {{"Host", host}};
    // An empty column leaves the header out altogether, which is a different request from one with
    // an empty Origin.
    if (!origin.empty()) h.emplace("Origin", origin);
    auto r = method == "GET" ? c.Get("/api/ping", h) : c.Post("/api/ping", h, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    if (status == 403) {
      Json j = Json::parse(r->body);
      EXPECT_EQ(j.size(), 1u);
      EXPECT_TRUE(j["error"].is_string());
    }
  }
}

TEST_F(HttpTest, RequestsWithoutLengthHaveAnEmptyBody) {
  // HTTP/1.1: no Content-Length and no chunked coding means an empty body; such
  // a request reaches the route table at once instead of waiting for the
  // client to close. A Content-Length that is no number stays a bad request.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // columns: request line, extra header lines and body, expected status line, expected body
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"POST /api/items", "", "HTTP/1.1 404", "404 page not found\n"},
      {"DELETE /api/items", "", "HTTP/1.1 404", "404 page not found\n"},
      {"POST /api/work/add", "", "HTTP/1.1 400", "{\"error\":\"Ungültige Anfrage\"}\n"},
      {"POST /api/items/restore", "", "HTTP/1.1 200", "{\"hidden\":0,\"ok\":true}\n"},
      {"POST /api/work/add", "Content-Length: zwei\r\n\r\n{}", "HTTP/1.1 400", ""},
  };
  for (const auto& [line, extra, status, body] : cases) {
    SCOPED_TRACE(line + " " + extra);
    std::string head = line + " HTTP/1.1\r\n" + host + "Connection: close\r\n";
    // With an empty extra the blank line directly follows the headers, giving a request without
    // any length. Otherwise extra brings its own header, blank line and body, as in the "zwei"
    // case.
    const std::string reply = testing::rawExchange(port, head + (extra.empty() ? "\r\n" : extra));
    // A prefix comparison: "HTTP/1.1 404" is 12 characters, so the reason phrase after it is free.
    EXPECT_EQ(reply.substr(0, status.size()), status) << reply;
    // An empty expected body means the body is not checked, not that it must be empty.
    if (!body.empty()) {
      // Guards the unsigned subtraction below, which would wrap around for a reply shorter than
      // the expected body.
      ASSERT_GE(reply.size(), body.size());
      EXPECT_EQ(reply.substr(reply.size() - body.size()), body) << reply;
    }
  }
}

// The page sends every call over a few kept-alive connections. Each reply
// must leave in one piece: a head whose body follows in a second segment
// waits for the client's delayed acknowledgement (40 ms here, up to 200 ms on
// Windows) on every request after the first. One read right after the
// connection turns readable therefore holds the whole reply.
TEST_F(HttpTest, KeptAliveConnectionGetsEachReplyWhole) {
  testing::LoopbackSocket sock(port, 30s);
  ASSERT_TRUE(sock.connected());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  auto send = [&](const std::string& text) { return sock.sendAll(text); };
  // What one read returns once the connection is readable (30 s at most).
  auto readOnce = [&] {
    if (!sock.readable(30s)) return std::string();
    std::string buf(256 << 10, '\0');
    const std::ptrdiff_t n = sock.receive(buf.data(), buf.size());
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
  };
  // Whether text is one whole reply: its head and exactly Content-Length bytes.
  auto whole = [](const std::string& text, bool head) {
    const size_t end = text.find("\r\n\r\n");
    std::smatch m;
    const std::string heads = end == std::string::npos ? "" : text.substr(0, end);
    if (!std::regex_search(heads, m, std::regex("Content-Length: (\\d+)", std::regex::icase))) return false;
    return text.size() == end + 4 + (head ? 0 : std::stoul(m[1]));
  };
  // columns: request line, whether it is a HEAD request (no body follows)
  const std::pair<std::string, bool> requests[] = {
      {"GET /api/ping", false},          {"GET /api/state", false}, {"HEAD /api/ping", true},
      {"GET /api/thumb/zzzz", false},    {"GET /nichtda.js", false}, {"GET /favicon.png", false},
  };
  for (int round = 0; round < 4; ++round) {
    for (const auto& [line, isHead] : requests) {
      SCOPED_TRACE(line + " in round " + std::to_string(round));
      ASSERT_TRUE(send(line + " HTTP/1.1\r\n" + host + "\r\n"));
      const std::string reply = readOnce();
      EXPECT_TRUE(whole(reply, isHead)) << reply.substr(0, 300);
    }
  }
  // An interim "100 Continue" still comes before the body is sent.
  ASSERT_TRUE(send("POST /api/work/add HTTP/1.1\r\n" + host +
                   "Content-Type: application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(readOnce().rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
  ASSERT_TRUE(send("{}"));
  const std::string final = readOnce();
  EXPECT_EQ(final.rfind("HTTP/1.1 400", 0), 0u) << final;
  EXPECT_TRUE(whole(final, false)) << final;
}

// However the second start names the folder, it finds the running instance,
// hands over and exits, and touches nothing of it (its import uploads stay).
TEST_F(HttpTest, SecondCopyOnTheSameFolderHandsOverAndExits) {
  VESK_SKIP_WITHOUT_SYMLINKS();
  TempDir scratch;
  fs::create_symlink(app->data, scratch.path / "verknuepft");
  fs::create_symlink(app->data.parent_path(), scratch.path / "eltern");
  const fs::path upload = app->data / "import-tmp" / "sitzung1" / "jbib_000_u.ydd";
  testing::writeAll(upload, "hochgeladen");
  // Columns: the data folder as the second start is given it.
  const std::string names[] = {pathText(app->data), pathText(app->data) + "/", pathText(app->data / "." / ""),
                               pathText(scratch.path / "verknuepft"),
                               pathText(scratch.path / "eltern" / app->data.filename())};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Program second({"--port=0", "--no-browser", "--data", name}, scratch.path / "out.txt");
    EXPECT_EQ(second.wait(10s), 0);
    EXPECT_EQ(testing::readAll(app->data / "port"), std::to_string(port));
    EXPECT_TRUE(testing::readAll(scratch.path / "out.txt").empty());
    EXPECT_EQ(testing::readAll(upload), "hochgeladen");
  }
  fs::remove_all(app->data / "import-tmp");
}

TEST_F(HttpTest, BusyPortFallsBackToAFreeOne) {
  TempDir other;
  // The reverse of the test above: the port is taken but the data folder is its own, so the
  // program has to keep running on another port. Declared after the folder, p is destroyed before
  // it.
  Program p({"--port=" + std::to_string(port), "--no-browser", "--data", other.str()}, other.path / "out.txt");
  int second = waitForPort(other.path);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, port);
}

// The program with its window watchdog, at the program's proportions scaled
// to a 10 s limit (VESK_TEST_WATCHDOG_MS; the unscaled times are checked in
// startup_test.cpp). The window is opened through a stand-in browser on PATH
// that starts nothing; the test plays the window by pinging. Paused for longer
// than the limit (as in a laptop's sleep), the program must not end when it
// resumes: the window pings again at once. Once the pings stop it ends by
// itself, not before the limit has passed.
TEST(WindowWatchdog, SurvivesItsOwnSuspensionAndEndsAfterTheWindow) {
#ifdef _WIN32
  GTEST_SKIP() << "the window comes from Edge or Chrome below the program folders, for which no stand-in can be "
                  "put on PATH, and the suspension needs SIGSTOP";
#else
  TempDir tmp;
  const fs::path bin = tmp.path / "bin", data = tmp.path / "daten";
  fs::create_directories(bin);
  testing::writeAll(bin / "chromium", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "chromium", fs::perms(0755));
  Program prog({"--port=0", "--data", pathText(data)}, tmp.path / "out.txt",
               {"PATH=" + pathText(bin) + ":" + std::string(std::getenv("PATH")), "VESK_TEST_WATCHDOG_MS=10000"});
  const int port = waitForPort(data);  // its requests are the window's first pings
  ASSERT_GT(port, 0) << testing::readAll(tmp.path / "out.txt");
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10s);
  ASSERT_EQ(c.Get("/api/ping")->status, 200);
  // Two of its rounds (0.8 s each at this limit) pass first, so the watchdog
  // has taken note of that ping and the pause follows on its own silence.
  std::this_thread::sleep_for(1600ms);

  ASSERT_EQ(kill(prog.pid, SIGSTOP), 0);
  std::this_thread::sleep_for(12s);
  ASSERT_EQ(kill(prog.pid, SIGCONT), 0);
  auto ping = c.Get("/api/ping");
  ASSERT_TRUE(ping) << "no answer after resuming (" << httplib::to_string(ping.error()) << "), log:\n"
                    << testing::readAll(data / "vesk.log");
  ASSERT_EQ(ping->status, 200);
  const auto lastPing = std::chrono::steady_clock::now();

  EXPECT_EQ(prog.wait(120s), 0);
  const auto quiet = std::chrono::steady_clock::now() - lastPing;
  // Less a moment for the reply's way back to this test.
  EXPECT_GE(quiet, 9900ms) << std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count() << " ms";
  const std::string log = testing::readAll(data / "vesk.log");
  EXPECT_NE(log.find("Fenster geschlossen, beende"), std::string::npos) << log;
#endif
}

TEST(Cli, UnknownOptionPrintsUsageAndExitsTwo) {
  TempDir d;
  Program p({"--gibtsnicht"}, d.path / "out.txt");
  EXPECT_EQ(p.wait(10s), 2);
  std::string out = testing::readAll(d.path / "out.txt");
  // The output has to name the rejected option as well as show the usage text.
  EXPECT_NE(out.find("gibtsnicht"), std::string::npos);
  EXPECT_NE(out.find("Port (0 = automatisch)"), std::string::npos);
}

}  // namespace
}  // namespace vesk
