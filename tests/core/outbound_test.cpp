// Outbound exchanges end at their deadline however the peer spreads its
// reply, and the caller's callbacks are never called after the caller got
// its result.
#include "core/outbound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/drip_server.h"

namespace vesk {
namespace {
using namespace std::chrono_literals;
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

}  // namespace
}  // namespace vesk
