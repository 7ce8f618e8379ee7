// Outbound exchanges end at their deadline however the peer spreads its
// reply, and the caller's callbacks are never called after the caller got
// its result. HTTPS trusts the system's certificate authorities and nothing
// else.
#include "core/outbound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/drip_server.h"
#include "support/process.h"
#include "support/testcert.h"
#include "support/testutil.h"

namespace vesk {
namespace {
using namespace std::chrono_literals;
using platform::pathText;
using testing::DripServer;
using testing::httpReply;

const std::string kBody(64, 'x');

OutboundRequest request(const DripServer& srv, std::chrono::milliseconds deadline) {
  OutboundRequest r;
  r.origin = srv.base();
  r.path = "/manifest";
  r.deadline = deadline;
  return r;
}

TEST(Outbound, DeadlineCoversTheWholeExchange) {
  const std::string reply = httpReply(200, kBody);
  const size_t headLen = reply.size() - kBody.size();
  // columns: name, bytes sent at once, then bytes per pause, pause, the reply
  // held back entirely. Each slow peer would need 10 s or more to finish;
  // every single read waits far less than the deadline.
  struct Case {
    const char* name;
    size_t first, piece;
    std::chrono::milliseconds pause;
    bool held;
  } cases[] = {
      {"head a byte at a time", 0, 1, 100ms, false},
      {"body a byte at a time", headLen, 1, 200ms, false},
      {"head, then silence", headLen, 1, 30000ms, false},
      {"nothing at all", 0, 1, 0ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DripServer srv(reply, c.first, c.piece, c.pause);
    if (c.held) srv.hold();
    auto calls = std::make_shared<std::atomic<int>>(0);
    OutboundRequest r = request(srv, 800ms);
    r.onData = [calls](const char*, size_t) {
      ++*calls;
      return true;
    };
    const OutboundResult res = sendOutbound(r);
    EXPECT_TRUE(res.late);
    EXPECT_FALSE(res.complete());
    EXPECT_EQ(describeOutbound(res), "Zeitüberschreitung");
    // The peer goes on sending for a while, but no callback of the caller runs
    // after it has its answer.
    const int seen = *calls;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(*calls, seen);
  }
}

TEST(Outbound, TimelyRepliesArriveWholeWithTheirStatus) {
  // columns: status, body, piece size (the whole reply at once, or in pieces
  // well within the deadline)
  struct Case {
    int status;
    std::string body;
    size_t piece;
  } cases[] = {
      {200, kBody, 1 << 20},
      {404, R"({"error":"weg"})", 1 << 20},
      {200, std::string(300000, 'y'), 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    DripServer srv(httpReply(c.status, c.body), 0, c.piece, 1ms);
    OutboundRequest r = request(srv, 30s);
    int headStatus = 0;
    std::string body;
    r.onHead = [&](const httplib::Response& h) {
      headStatus = h.status;
      return true;
    };
    r.onData = [&](const char* d, size_t n) {
      body.append(d, n);
      return true;
    };
    const OutboundResult res = sendOutbound(r);
    EXPECT_TRUE(res.complete()) << describeOutbound(res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(headStatus, c.status);
    EXPECT_EQ(body, c.body);
  }
}

TEST(Outbound, RefusedConnectionIsAnErrorNotALateReply) {
  int port;
  {
    DripServer gone(httpReply(200, kBody), 0, 1, 0ms);
    port = gone.port();
  }
  OutboundRequest r;
  r.origin = "http://127.0.0.1:" + std::to_string(port);
  r.deadline = 30s;
  const OutboundResult res = sendOutbound(r);
  EXPECT_FALSE(res.late);
  EXPECT_FALSE(res.complete());
  EXPECT_EQ(describeOutbound(res), "Verbindung fehlgeschlagen");
}

// Names OpenSSL's default certificate locations, which the HTTPS client
// trusts on Linux, for the test's life: the file given, and an empty folder.
class TrustedRoots {
 public:
  explicit TrustedRoots(const std::string& pem) : file_(pathText(dir_.path / "roots.pem")) {
    testing::writeAll(dir_.path / "roots.pem", pem);
    std::filesystem::create_directories(dir_.path / "certs");
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) saved_.emplace_back(name, testing::getEnv(name));
    testing::setEnv("SSL_CERT_FILE", file_);
    testing::setEnv("SSL_CERT_DIR", pathText(dir_.path / "certs"));
  }
  ~TrustedRoots() {
    for (const auto& [name, value] : saved_) testing::setEnv(name, value);
  }

 private:
  testing::TempDir dir_;
  std::string file_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(Outbound, HttpsTrustsTheSystemAuthoritiesAndRefusesTheRest) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows trusts its ROOT store, which a test must not change; the Windows checks under Wine "
                  "(tests/windows) add their authority to the ROOT store of a Wine prefix of their own";
#endif
  const testing::TestCert root = testing::makeRootCA("VESK Test-Wurzel");
  const testing::TestCert sub = testing::makeSubCA("VESK Test-Zwischenstelle", root);
  const testing::TestCert stranger = testing::makeRootCA("VESK Test-Fremd");
  TrustedRoots trusted(root.pem());
  // columns: case, host the client names, the server's certificate and the
  // authority it sends along, whether the exchange succeeds
  struct Case {
    const char* name;
    const char* host;
    testing::TestCert cert;
    const testing::TestCert* chain;
    bool ok;
  } cases[] = {
      {"name through an intermediate authority", "localhost", testing::makeServerCert("DNS:localhost", sub), &sub, true},
      {"address with its own entry", "127.0.0.1", testing::makeServerCert("IP:127.0.0.1", root), nullptr, true},
      {"certificate for another name", "localhost", testing::makeServerCert("DNS:update.example", sub), &sub, false},
      {"address only as a name entry", "127.0.0.1", testing::makeServerCert("DNS:127.0.0.1", root), nullptr, false},
      {"unknown authority", "localhost", testing::makeServerCert("DNS:localhost", stranger), nullptr, false},
      {"expired", "localhost", testing::makeServerCert("DNS:localhost", sub, -2 * testing::kDay, -60), &sub, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::SSLServer srv([&](SSL_CTX& ctx) {
      return SSL_CTX_use_certificate(&ctx, c.cert.cert.get()) == 1 &&
             (!c.chain || SSL_CTX_add1_chain_cert(&ctx, c.chain->cert.get()) == 1) &&
             SSL_CTX_use_PrivateKey(&ctx, c.cert.key.get()) == 1;
    });
    ASSERT_TRUE(srv.is_valid());
    srv.Get("/manifest", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBody, "text/plain"); });
    const int port = srv.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Bound is listening: the client's connection waits for the first accept.
    std::thread serving([&] { srv.listen_after_bind(); });

    OutboundRequest r;
    r.origin = std::string("https://") + c.host + ":" + std::to_string(port);
    r.path = "/manifest";
    r.deadline = 30s;
    std::string body;
    r.onData = [&](const char* d, size_t n) {
      body.append(d, n);
      return true;
    };
    const OutboundResult res = sendOutbound(r);
    srv.stop();
    serving.join();
    if (c.ok) {
      EXPECT_TRUE(res.complete()) << describeOutbound(res);
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(body, kBody);
    } else {
      EXPECT_FALSE(res.late);
      EXPECT_EQ(res.error, httplib::Error::SSLServerVerification) << describeOutbound(res);
      EXPECT_EQ(describeOutbound(res), "Zertifikat des Servers ungültig");
      EXPECT_EQ(body, "");
    }
  }
}

}  // namespace
}  // namespace vesk
