// The update routes of the real program, started from a copy in a temporary
// folder and pointed at a loopback update server through VESK_UPDATE_URL.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "support/program.h"
#include "support/run.h"
#include "support/testutil.h"
#include "update/sign.h"
#include "update/update.h"
#include "update/update_server.h"
#include "platform/fspath.h"
#include "platform/shell.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace std::chrono_literals;
using testing::Child;
using testing::readAll;
using testing::TempDir;
using testing::UpdateServer;
using testing::writeAll;

// One session of the running program, where each stage builds on the state the last one left: an
// equal version, then a newer offer, a refused installation and a failed check. Moving a stage
// changes what the later ones should see.
TEST(UpdateRoutes, CheckOfferAndRefusedApplyOnTheRealProgram) {
  UpdateServer server;
  TempDir dir;
  const fs::path exe = dir.path / "app" / toPath(platform::programFileName());
  fs::create_directories(exe.parent_path());
  fs::copy_file(VESK_BINARY, exe);
  // Read before the program starts, so the comparison after the refused apply is against the
  // untouched copy.
  const std::string original = readAll(exe);
  // Left-overs of an earlier update go at start.
  writeAll(toPath(pathText(exe) + ".old"), "alt");
  // Both files must exist before the start; the checks after waitForPort expect the clean-up to be
  // done by the time the port is known.
  writeAll(toPath(pathText(exe) + ".new"), "halb");

  server.set("/latest.json", encodeManifest({"1.3.0", server.url("/app"), "", ""}));
  Child prog(pathText(exe), {"--port=0", "--no-browser", "--data", pathText(dir.path / "data")},
             {{"VESK_UPDATE_URL", server.url("/latest.json")}}, "", dir.path / "out.txt");
  int port = testing::waitForPort(dir.path / "data");
  ASSERT_GT(port, 0) << readAll(dir.path / "out.txt");
  EXPECT_FALSE(fs::exists(toPath(pathText(exe) + ".old")));
  EXPECT_FALSE(fs::exists(toPath(pathText(exe) + ".new")));

  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30s);
  auto status = c.Get("/api/update");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // Comparing the whole text also pins the key order, the final line end and the absence of
  // `latest` and `notes` while nothing is offered.
  EXPECT_EQ(status->body, "{\"available\":false,\"configured\":true,\"error\":\"\",\"version\":\"1.3.0\"}\n");

  // Equal version: nothing offered.
  auto check = c.Post("/api/update/check", "", "application/json");
  ASSERT_TRUE(check);
  EXPECT_EQ(Json::parse(check->body)["available"], false);

  // A newer version signed with a key that is not the built-in one.
  std::string seed, pub;
  ASSERT_EQ(generateKeyPair(seed, pub), "");
  // Exactly 1 MiB, 1,048,576 bytes, the smallest download the updater accepts. One byte less would
  // be refused as incomplete before the signature is looked at.
  const std::string next = std::string(size_t(1) << 20, 'n');
  server.set("/app", next);
  server.set("/latest.json",
             encodeManifest({"1.4.0", server.url("/app"), base64Encode(signBytes(seed, next)), "Neue Designs"}));
  // Changing the server's manifest alone does not alter the program's offer. This check stores
  // 1.4.0, which the apply below then tries to install.
  check = c.Post("/api/update/check", "", "application/json");
  ASSERT_TRUE(check);
  Json j = Json::parse(check->body);
  EXPECT_EQ(j["available"], true);
  EXPECT_EQ(j["latest"], "1.4.0");
  EXPECT_EQ(j["notes"], "Neue Designs");
  EXPECT_EQ(j["error"], "");

  auto apply = c.Post("/api/update/apply", "", "application/json");
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->status, 500);
  // The signature is well formed but made with a foreign seed, so the refusal must be the
  // mismatch, not the message for a missing or malformed signature.
  EXPECT_EQ(apply->body, "{\"error\":\"Signatur passt nicht, Update wird nicht installiert\"}\n");
  EXPECT_EQ(readAll(exe), original);
  EXPECT_FALSE(fs::exists(toPath(pathText(exe) + ".new")));
  EXPECT_FALSE(fs::exists(toPath(pathText(exe) + ".old")));

  // A failed check answers 200 with the failure in `error`; the offer stays.
  server.set("/latest.json", "kaputt", 503);
  check = c.Post("/api/update/check", "", "application/json");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->status, 200);
  j = Json::parse(check->body);
  EXPECT_EQ(j["error"], "Update-Server antwortet mit 503");
  EXPECT_EQ(j["available"], true);
  EXPECT_EQ(j["latest"], "1.4.0");
  // A plain GET starts no check, so the failure has to come from the remembered state.
  EXPECT_EQ(Json::parse(c.Get("/api/update")->body)["error"], "Update-Server antwortet mit 503");

  // The program still serves after the refusals.
  EXPECT_EQ(c.Get("/api/ping")->status, 200);
}

TEST(UpdateRoutes, StatusAnswersWhileACheckWaitsForTheServer) {
  UpdateServer server;
  UpdateServer::Reply held;
  held.body = encodeManifest({"1.4.0", server.url("/app"), "", "Neu"});
  // Set before the program starts, so no request for the manifest can slip through unheld.
  held.hold = true;
  server.set("/latest.json", held);
  TempDir dir;
  testing::Program prog({"--port=0", "--no-browser", "--data", (dir.path / "data").string()}, dir.path / "out.txt",
                        {"VESK_UPDATE_URL=" + server.url("/latest.json")});
  const int port = testing::waitForPort(dir.path / "data");
  ASSERT_GT(port, 0) << readAll(dir.path / "out.txt");

  // Atomic because the main thread reads it while the other may write. checkReply is a plain
  // string and is read only after the join.
  std::atomic<bool> checked{false};
  std::string checkReply;
  std::thread running([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60s);
    if (auto r = c.Post("/api/update/check", "", "application/json")) checkReply = r->body;
    checked = true;
  });
  // The check now waits for the server, which answers only once released.
  server.waitForHeld();
  // A second client is needed: an httplib client handles one request at a time, so a shared one
  // would queue the status behind the check.
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60s);
  auto status = c.Get("/api/update");
  ASSERT_TRUE(status);
  EXPECT_FALSE(checked) << "the status waited for the check";
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(Json::parse(status->body)["available"], false);
  // Must come before the join, since the thread is still waiting for the held reply.
  server.release();
  running.join();
  EXPECT_EQ(Json::parse(checkReply, nullptr, false)["latest"], "1.4.0") << checkReply;
}

}  // namespace
}  // namespace vesk
