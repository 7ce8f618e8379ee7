// Black-box tests: the real program on port 0 with a temporary data folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <regex>
#include <thread>

#include "app/handlers_core.h"
#include "core/json.h"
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

TEST_F(HttpTest, StartsCleanlyAndAnnouncesItself) {
  ASSERT_GT(port, 0);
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
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(index->body.size()));
  auto headApi = c.Head("/api/ping");
  ASSERT_TRUE(headApi);
  EXPECT_EQ(headApi->status, 200);

  auto part = c.Get("/", {{"Range", "bytes=2-11"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, index->body.substr(2, 10));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-11/" + std::to_string(index->body.size()));
  auto tail = c.Get("/", {{"Range", "bytes=-5"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, index->body.substr(index->body.size() - 5));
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
  for (const auto& [method, host, origin, status] : cases) {
    SCOPED_TRACE(method + " Host=" + host + " Origin=" + origin);
    httplib::Headers h = {{"Host", host}};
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
    const std::string reply = testing::rawExchange(port, head + (extra.empty() ? "\r\n" : extra));
    EXPECT_EQ(reply.substr(0, status.size()), status) << reply;
    if (!body.empty()) {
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

TEST_F(HttpTest, SecondCopyOnTheSameFolderHandsOverAndExits) {
  TempDir scratch;
  Program second({"--port=0", "--no-browser", "--data", pathText(app->data)}, scratch.path / "out.txt");
  EXPECT_EQ(second.wait(10s), 0);
  EXPECT_EQ(testing::readAll(app->data / "port"), std::to_string(port));
  EXPECT_TRUE(testing::readAll(scratch.path / "out.txt").empty());
}

TEST_F(HttpTest, BusyPortFallsBackToAFreeOne) {
  TempDir other;
  Program p({"--port=" + std::to_string(port), "--no-browser", "--data", other.str()}, other.path / "out.txt");
  int second = waitForPort(other.path);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, port);
}

TEST(Cli, UnknownOptionPrintsUsageAndExitsTwo) {
  TempDir d;
  Program p({"--gibtsnicht"}, d.path / "out.txt");
  EXPECT_EQ(p.wait(10s), 2);
  std::string out = testing::readAll(d.path / "out.txt");
  EXPECT_NE(out.find("gibtsnicht"), std::string::npos);
  EXPECT_NE(out.find("Port (0 = automatisch)"), std::string::npos);
}

}  // namespace
}  // namespace vesk
