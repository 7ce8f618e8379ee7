// Black-box: uploads of every kind reach their file whole while the program
// holds only a piece of the body at a time. The peak resident size (VmHWM)
// after the uploads is a property of the program, not a timing.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/fspath.h"
#include "support/pictures.h"
#include "support/program.h"
#include "support/testutil.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Instance;

constexpr size_t MiB = size_t(1) << 20;

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void add(const char* d, size_t n) { EVP_DigestUpdate(ctx_, d, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) s += digits[md[i] >> 4], s += digits[md[i] & 15];
    return s;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The bytes of a test body: every 64 KiB block differs, so a lost, doubled or
// reordered block shows in the checksum.
void fillBlock(std::vector<char>& block, size_t index) {
  for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 131 + index * 7919) >> 3);
}

std::string fileSha(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  Sha256 h;
  std::vector<char> buf(MiB);
  while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) h.add(buf.data(), size_t(in.gcount()));
  return h.hex();
}

// Posts `size` bytes made piece by piece, with a length or chunked; returns
// the status (0 when no reply came) and sets sha to the checksum of what was sent.
int postGenerated(Instance& app, const std::string& path, size_t size, bool chunked, std::string& sha) {
  auto hash = std::make_shared<Sha256>();
  auto block = std::make_shared<std::vector<char>>(64 << 10);
  auto piece = [hash, block, size](size_t offset, httplib::DataSink& sink) {
    fillBlock(*block, offset / block->size());
    const size_t n = std::min(block->size(), size - offset);
    hash->add(block->data(), n);
    return sink.write(block->data(), n);
  };
  httplib::Client c = app.client();
  c.set_write_timeout(60s);
  httplib::Result r = chunked ? c.Post(path.c_str(),
                                       [piece, size, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                                         if (sent == size) {
                                           sink.done();
                                           return true;
                                         }
                                         const bool ok = piece(sent, sink);
                                         sent = std::min(size, sent + (64 << 10));
                                         return ok;
                                       },
                                       "application/octet-stream")
                              : c.Post(path.c_str(), size,
                                       [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); },
                                       "application/octet-stream");
  sha = hash->hex();
  return r ? r->status : 0;
}

TEST(Uploads, StreamToTheirFilesWithoutHoldingTheBody) {
  // columns: route with its query, file it lands in (below the data folder),
  // body size, chunked. Every body is larger than the bound, so a body held
  // whole in memory would break it.
  struct Case {
    std::string route;
    std::string file;
    size_t size;
    bool chunked;
  } cases[] = {
      {"/api/work/upload?name=jbib_000_u.ydd&batch=gross", "work/uploads/gross/jbib_000_u.ydd", 400 * MiB, false},
      {"/api/ped/upload?g=m&name=head_000_r.ydd", "ped/m/head_000_r.ydd", 128 * MiB, true},
      {"/api/import/upload?s=sitzung1&rel=pack/jbib_001_u.ydd", "import-tmp/sitzung1/pack/jbib_001_u.ydd", 128 * MiB,
       false},
      {"/api/lib/upload?name=jbib_002_u.ydd&batch=stapel", "library/stapel/jbib_002_u.ydd", 128 * MiB, true},
  };
  Instance app;
  app.start();
  const size_t idle = testing::peakRss(app.pid());
  ASSERT_GT(idle, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    std::string sha;
    EXPECT_EQ(postGenerated(app, c.route, c.size, c.chunked, sha), 200);
    const fs::path file = app.data / platform::toPath(c.file);
    std::error_code ec;
    EXPECT_EQ(fs::file_size(file, ec), c.size);
    EXPECT_EQ(fileSha(file), sha);
    const size_t peak = testing::peakRss(app.pid());
    std::cout << c.route << ": " << c.size / MiB << " MiB, peak " << peak / MiB << " MiB, idle " << idle / MiB
              << " MiB\n";
    EXPECT_LT(peak, idle + 100 * MiB);
    fs::remove(file, ec);
  }
}

// A design arrives as a picture of up to 40 MiB; eight at once would hold
// 320 MiB if their bodies were kept. Each here is a small PNG followed by
// junk up to the limit, which the decoder never reads.
TEST(Uploads, DesignUploadsAreNotHeldEither) {
  std::string body = testing::pngOf(64, 32);
  body.resize(40 * MiB, 'j');
  Instance app;
  app.start();
  const size_t idle = testing::peakRss(app.pid());
  std::vector<testing::Reply> replies(8);
  std::vector<std::thread> senders;
  for (auto& r : replies) senders.emplace_back([&, &r = r] { r = app.post("/api/assets?name=gross", body, "image/png"); });
  for (auto& t : senders) t.join();
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["w"], 64);
  }
  const size_t peak = testing::peakRss(app.pid());
  std::cout << "eight designs of 40 MiB at once: peak " << peak / MiB << " MiB, idle " << idle / MiB << " MiB\n";
  EXPECT_LT(peak, idle + 100 * MiB);
  EXPECT_EQ(app.get("/api/assets").json.size(), 8u);
}

}  // namespace
}  // namespace vesk
