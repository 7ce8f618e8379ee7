#include "core/outbound.h"

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fspath.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// A shut-down that comes before the library has taken its connection (while
// it still resolves the name or connects) does not reach it, so it is
// repeated this often until the worker ends.
constexpr auto kStopAgain = std::chrono::milliseconds(100);
constexpr size_t kUploadPiece = 64 << 10;
constexpr auto kWaitBeyond = std::chrono::milliseconds(1000);

// What the worker and the waiting caller share. The worker owns its request
// and the client; the caller's callbacks are reached only through pass().
struct Exchange {
  explicit Exchange(const std::string& origin) : cli(origin) {}

  // Runs fn (a call into the caller) while the caller still waits; false once
  // it has stopped waiting.
  template <class F>
  bool pass(F&& fn) {
    std::lock_guard g(gateMu);
    return open && fn();
  }

  httplib::Client cli;
  std::mutex gateMu;  // held while a callback of the caller runs
  bool open = true;   // the caller waits; guarded by gateMu
  std::mutex mu;      // guards the fields below
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  httplib::Error error = httplib::Error::Success;
};

}  // namespace

OutboundResult sendOutbound(const OutboundRequest& r) {
  OutboundResult out;
  auto ex = std::make_shared<Exchange>(r.origin);
  if (!ex->cli.is_valid()) {
    out.error = httplib::Error::Connection;
    return out;
  }
  const auto until = Clock::now() + r.deadline;
  // The deadline ends the exchange, however the single waits add up. Each of
  // them may last a little longer than the whole deadline, so that a silent
  // peer, too, gives a late result rather than a read error.
  const auto wait = r.deadline + kWaitBeyond;
  ex->cli.set_connection_timeout(wait);
  ex->cli.set_read_timeout(wait);
  ex->cli.set_write_timeout(wait);
  ex->cli.set_follow_location(false);
  ex->cli.set_url_encode(!r.escaped);
  auto inTime = [until] { return Clock::now() < until; };

  httplib::Request req;
  req.method = r.method;
  req.path = r.path;
  req.headers = r.headers;
  if (!r.uploadFile.empty()) {
    auto in = std::make_shared<std::ifstream>(platform::toPath(r.uploadFile), std::ios::binary);
    if (!*in) {
      out.error = httplib::Error::Write;
      return out;
    }
    auto buf = std::make_shared<std::vector<char>>(kUploadPiece);
    req.content_length_ = size_t(r.length);
    req.content_provider_ = [ex, &r, in, buf, inTime](size_t offset, size_t len, httplib::DataSink& sink) {
      if (!inTime()) return false;
      in->seekg(std::streamoff(offset));
      in->read(buf->data(), std::streamsize(std::min(len, buf->size())));
      const std::streamsize got = in->gcount();
      if (got <= 0) return false;  // the file shrank since its length was taken
      if (!sink.write(buf->data(), size_t(got))) return false;
      return ex->pass([&] {
        if (r.onSent) r.onSent(offset + uint64_t(got));
        return true;
      });
    };
    if (!r.contentType.empty()) req.set_header("Content-Type", r.contentType);
  } else if (!r.body.empty() || r.method == "POST" || r.method == "PUT") {
    req.body = r.body;
    if (!r.contentType.empty()) req.set_header("Content-Type", r.contentType);
  }
  req.response_handler = [ex, &r, inTime](const httplib::Response& res) {
    {
      std::lock_guard lock(ex->mu);
      ex->status = res.status;
    }
    return inTime() && ex->pass([&] { return !r.onHead || r.onHead(res); });
  };
  req.content_receiver = [ex, &r, inTime](const char* data, size_t n, uint64_t, uint64_t) {
    return inTime() && ex->pass([&] { return !r.onData || r.onData(data, n); });
  };

  std::thread worker([ex, req = std::move(req)]() mutable {
    httplib::Response res;
    httplib::Error err = httplib::Error::Success;
    const bool ok = ex->cli.send(req, res, err);
    std::lock_guard lock(ex->mu);
    ex->error = ok ? httplib::Error::Success : err == httplib::Error::Success ? httplib::Error::Unknown : err;
    ex->done = true;
    ex->cv.notify_all();
  });

  std::unique_lock lock(ex->mu);
  if (ex->cv.wait_until(lock, until, [&] { return ex->done; })) {
    out.error = ex->error;
    out.status = ex->status;
    lock.unlock();
    worker.join();
    // The callbacks refuse to go on once the deadline has passed, so an
    // exchange that failed at that moment was ended by the deadline, even
    // when the worker ended just before the wait did.
    out.late = out.error != httplib::Error::Success && !inTime();
    return out;
  }
  out.status = ex->status;
  lock.unlock();
  {
    std::lock_guard g(ex->gateMu);
    ex->open = false;
  }
  out.late = true;
  // The worker ends once the library sees its connection shut down; nothing
  // of the caller's is touched any more, so it may end on its own.
  worker.detach();
  std::thread([ex] {
    std::unique_lock l(ex->mu);
    while (!ex->done) {
      l.unlock();
      ex->cli.stop();
      l.lock();
      ex->cv.wait_for(l, kStopAgain, [&] { return ex->done; });
    }
  }).detach();
  return out;
}

std::string describeOutbound(const OutboundResult& r) {
  if (r.late) return "Zeitüberschreitung";
  switch (r.error) {
    case httplib::Error::Success:
      return {};
    case httplib::Error::Connection:
      return "Verbindung fehlgeschlagen";
    case httplib::Error::ConnectionTimeout:
      return "Zeitüberschreitung beim Verbinden";
    case httplib::Error::Read:
      return "Antwort nicht lesbar";
    case httplib::Error::Write:
      return "Anfrage nicht sendbar";
    case httplib::Error::SSLConnection:
      return "TLS-Verbindung fehlgeschlagen";
    case httplib::Error::SSLServerVerification:
      return "Zertifikat des Servers ungültig";
    case httplib::Error::SSLLoadingCerts:
      return "Zertifikate nicht ladbar";
    default:
      return httplib::to_string(r.error);
  }
}

}  // namespace vesk
