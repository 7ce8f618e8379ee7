// The updater against a loopback update server: versions, manifests, download
// addresses, signatures, the swap of the executable and every refusal.
#include "update/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "support/drip_server.h"
#include "support/process.h"
#include "support/testutil.h"
#include "update/sign.h"
#include "update/update_server.h"
#include "platform/fspath.h"
#include "platform/shell.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using namespace std::chrono_literals;
using testing::readAll;
using testing::TempDir;
using testing::UpdateServer;
using testing::writeAll;

// The updater's smallest accepted download is exactly this size, so tests place bodies at it, one
// byte below it or slightly above it to choose which check answers.
constexpr size_t MiB = size_t(1) << 20;

// Parts are compared as numbers, not as text: 1.10.0 beats 1.3.0 because 10 is greater than 3.
// Missing parts count as zero, so 1.3 equals 1.3.0, and the extra parts in 1.3.0.0.9 do not make
// it newer. A leading v and surrounding white space are tolerated.
TEST(Version, NewerThanTheProgram) {
  // {offered version, newer than 1.3.0}
  const std::pair<const char*, bool> cases[] = {
      {"1.3.1", true},  {"v1.4", true},   {"1.10.0", true},     {"2", true},         {" 1.3.1\n", true},
      {"1.3", false},   {"1.3.0.0", false}, {"v1.3.0", false}, {"1.3.0.0.9", false}, {"1.3.x", false},
      {"1.2.99", false}, {"0.9", false},
  };
  for (const auto& [v, newer] : cases) {
    SCOPED_TRACE(v);
    EXPECT_EQ(newerVersion(v, "1.3.0"), newer);
  }
  // A part that is not a number becomes 0. This is why 1.3.x compares equal to 1.3.0 above instead
  // of being offered as newer.
  EXPECT_EQ(verParts("1.3.x"), (std::vector<long long>{1, 3, 0}));
  EXPECT_EQ(verParts("v2.0.1"), (std::vector<long long>{2, 0, 1}));
}

// This check is stricter than the comparison: 1.3.x still yields parts for verParts but is refused
// here. Surrounding spaces and one lower-case v pass; an empty part, as in 1..2 or 1., does not.
TEST(Version, DottedNumbersOnly) {
  // {text, is a version text}
  const std::pair<const char*, bool> cases[] = {
      {"1.3.0", true}, {"v1.4", true}, {"2", true},    {" 1.4.0 ", true}, {"1.3.x", false}, {"abc", false},
      {"", false},     {"v", false},   {"1..2", false}, {".1", false},    {"1.", false},    {"V1.4", false},
      {"1.4-beta", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(isVersionText(text), ok);
  }
}

TEST(Base64, RoundTripAndStrictDecoding) {
  // Lengths 0 to 69 meet every remainder modulo 3, so encodings with zero, one and two padding
  // characters all occur, as does the empty text.
  for (size_t n = 0; n < 70; ++n) {
    std::string bytes;
    // The step of 37 soon leaves the ASCII range (i = 4 gives 159) and wraps past 255 (i = 7 gives
    // 270, stored as 14), so bytes with the high bit set are covered too.
    for (size_t i = 0; i < n; ++i) bytes += char(i * 37 + 11);
    std::string back;
    ASSERT_TRUE(base64Decode(base64Encode(bytes), back)) << n;
    EXPECT_EQ(back, bytes);
  }
  // Four bytes make one full group of three and a single left-over byte, which needs two padding
  // characters.
  EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
  // Texts that are not standard Base64 with padding.
  for (const char* bad : {"Zm9vYg", "Zm9vYg=", "Zm9v Yg==", "Zm9vYh==", "Zm-_", "====", "Zg=a"}) {
    // Zm9vYh== differs from the valid Zm9vYg== only in bits that decoding throws away. Accepting
    // it would give two texts for the same bytes. Zm-_ uses the URL alphabet, which is refused as
    // well.
    std::string out;
    EXPECT_FALSE(base64Decode(bad, out)) << bad;
  }
}

TEST(DownloadAddress, OnlyHttpsOrTheLocalTestServer) {
  // {address, may be downloaded from}
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/VESK-Studio.exe", true},
      {"HTTPS://example.com:8443/a?b=c", true},
      {"http://127.0.0.1/x", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1.example.com/x", false},  // a prefix is not the host
      {"http://127.0.0.1@evil/x", false},         // user information, the host is "evil"
      {"https://user@example.com/x", false},
      {"http://localhost/x", false},
      {"http://example.com/x", false},
      {"http://127.0.0.1:99999/x", false},
      {"http://127.0.0.1:/x", false},
      {"ftp://127.0.0.1/x", false},
      {"http:/127.0.0.1/x", false},
      {"127.0.0.1/x", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(safeDownloadUrl(url), ok);
  }
  UrlParts u;
  // The host comes back in lower case, so comparing it needs no case handling. The query stays
  // part of the path, while the fragment is dropped.
  ASSERT_TRUE(parseUrl("https://Example.com:8443/dl/app.exe?x=1#frag", u));
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.host, "example.com");
  EXPECT_EQ(u.port, 8443);
  EXPECT_EQ(u.path, "/dl/app.exe?x=1");
}

TEST(Manifest, ValidAndInvalid) {
  Manifest m;
  // The unknown field "extra" does not spoil the manifest, so later manifests may carry additional
  // fields.
  ASSERT_TRUE(parseManifest(R"({"version":"1.4.0","url":"https://x/a","sig":"s","notes":"n","extra":1})", m));
  EXPECT_EQ(m.version, "1.4.0");
  EXPECT_EQ(m.notes, "n");
  // Field types count as well as presence: a version given as the number 1.4 or a sig given as the
  // number 64 is refused, not converted to text.
  const char* bad[] = {
      "kein json", "[]", R"({"url":"https://x/a"})", R"({"version":"","url":"https://x/a"})",
      R"({"version":"1.4.0"})", R"({"version":"1.4.0","url":""})", R"({"version":"abc","url":"https://x/a"})",
      R"({"version":1.4,"url":"https://x/a"})", R"({"version":"1.4.0","url":"https://x/a","sig":64})",
  };
  for (const char* text : bad) EXPECT_FALSE(parseManifest(text, m)) << text;
  // The written form: two-space indentation, notes left out when empty.
  EXPECT_EQ(encodeManifest({"1.4.0", "https://x/a", "c2ln", ""}),
            "{\n  \"version\": \"1.4.0\",\n  \"url\": \"https://x/a\",\n  \"sig\": \"c2ln\"\n}\n");
}

// A key pair made with the program's own generator.
struct TestKey {
  // Both hold raw bytes, not Base64. The manifest and the Updater take Base64, which pubB64 and
  // sign produce.
  std::string seed, pub;
  // A non-fatal check is needed here because the fatal ASSERT macros return from the function and
  // cannot be used in a constructor.
  TestKey() { EXPECT_EQ(generateKeyPair(seed, pub), ""); }
  std::string pubB64() const { return base64Encode(pub); }
  std::string sign(const std::string& bytes) const { return base64Encode(signBytes(seed, bytes)); }
};

TEST(Signature, VerifiesOnlyTheRightKeyAndLength) {
  TestKey key, other;
  const std::string bytes = "program bytes";
  EXPECT_EQ(verifySig(bytes, key.sign(bytes), key.pubB64()), "");
  // A well-formed signature that does not match gets this message, for a foreign key as well as
  // for changed bytes. Malformed signatures get a different one below.
  EXPECT_EQ(verifySig(bytes, other.sign(bytes), key.pubB64()), "Signatur passt nicht, Update wird nicht installiert");
  EXPECT_EQ(verifySig(bytes + "x", key.sign(bytes), key.pubB64()),
            "Signatur passt nicht, Update wird nicht installiert");
  // The raw signature is cut to 63 bytes or extended to 65 before encoding, so the Base64 itself
  // stays valid and only the decoded length is wrong.
  std::string sig = signBytes(key.seed, bytes);
  for (const std::string& s : {base64Encode(sig.substr(0, 63)), base64Encode(sig + "x"), std::string(), std::string("%%")})
    EXPECT_EQ(verifySig(bytes, s, key.pubB64()), "Signatur fehlt oder ist ungültig") << s;
  for (const std::string& k : {std::string(), base64Encode(key.pub.substr(0, 31)), std::string("kein Schlüssel")})
    EXPECT_EQ(verifySig(bytes, key.sign(bytes), k), "kein gültiger Update-Schlüssel eingebaut") << k;
}

std::string manifestJSON(const std::string& version, const std::string& url, const std::string& sig,
                         const std::string& notes = "") {
  // Nothing is validated here, so tests can also publish manifests that the updater must refuse.
  return encodeManifest({version, url, sig, notes});
}

TEST(Check, FindsNewerVersionsOnly) {
  UpdateServer server;
  // No key is given and the manifests below carry an empty signature, yet Check succeeds:
  // signatures matter only once Apply runs.
  Updater u("", server.url("/latest.json"), "");
  Json s = u.Status();
  EXPECT_EQ(s["version"], "1.3.0");
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["available"], false);
  // Before the first successful check the key is absent, not empty, so readers of the status must
  // test for it.
  EXPECT_FALSE(s.contains("latest"));

  server.set("/latest.json", manifestJSON("1.4.0", "https://x/a", "", "Neue Designs"));
  EXPECT_EQ(u.Check(), "");
  s = u.Status();
  EXPECT_EQ(s["available"], true);
  EXPECT_EQ(s["latest"], "1.4.0");
  EXPECT_EQ(s["notes"], "Neue Designs");

  // Equal and older versions clear the offer.
  for (const char* v : {"1.3.0", "v1.3.0.0", "1.2.9"}) {
    // Each round first restores the 1.4.0 offer. Without this, the second and third versions would
    // find nothing to clear and the test would pass without proving anything.
    server.set("/latest.json", manifestJSON("1.4.0", "https://x/a", ""));
    ASSERT_EQ(u.Check(), "");
    server.set("/latest.json", manifestJSON(v, "https://x/a", ""));
    EXPECT_EQ(u.Check(), "") << v;
    EXPECT_EQ(u.Status()["available"], false) << v;
  }
}

TEST(Check, FailuresKeepThePreviousOffer) {
  UpdateServer server;
  Updater u("", server.url("/latest.json"), "");
  // This is the offer that every failure below has to leave in place.
  server.set("/latest.json", manifestJSON("1.4.0", "https://x/a", "", "n"));
  ASSERT_EQ(u.Check(), "");

  // {reply body, status, expected failure}
  const std::tuple<std::string, int, std::string> cases[] = {
      {"kein json", 200, "Update-Information ist ungültig"},
      {R"({"version":"1.5.0"})", 200, "Update-Information ist ungültig"},
      {R"({"version":"","url":"https://x/b"})", 200, "Update-Information ist ungültig"},
      {R"({"version":"neu","url":"https://x/b"})", 200, "Update-Information ist ungültig"},
      {std::string(MiB + 10, ' ') + manifestJSON("1.5.0", "https://x/b", ""), 200, "Update-Information ist ungültig"},
      {"Fehler", 500, "Update-Server antwortet mit 500"},
      {"", 404, "Update-Server antwortet mit 404"},
  };
  // The oversized body is more than 1 MiB of spaces followed by a valid manifest for 1.5.0. Spaces
  // are legal before JSON, so it is the length that makes this reply invalid.
  for (const auto& [body, status, want] : cases) {
    // The trace takes just the first 40 characters because one of the bodies is larger than 1 MiB.
    SCOPED_TRACE(want + " / " + body.substr(0, 40));
    server.set("/latest.json", body, status);
    EXPECT_EQ(u.Check(), want);
    Json s = u.Status();
    EXPECT_EQ(s["error"], want);
    // An error and an offer can stand side by side: the failed check reports its message while
    // 1.4.0 remains available.
    EXPECT_EQ(s["available"], true);
    EXPECT_EQ(s["latest"], "1.4.0");
  }
  // A good check clears the error.
  server.set("/latest.json", manifestJSON("1.4.1", "https://x/a", ""));
  EXPECT_EQ(u.Check(), "");
  EXPECT_EQ(u.Status()["error"], "");
  EXPECT_EQ(u.Status()["latest"], "1.4.1");
}

TEST(Check, UnreachableAndNotConfigured) {
  testing::DeadPort dead;
  ASSERT_GT(dead.port(), 0);
  // Nothing listens on this port, so the connection itself fails, unlike the 404 and 500 replies,
  // where a server did answer.
  Updater u("", "http://127.0.0.1:" + std::to_string(dead.port()) + "/latest.json", "");
  EXPECT_EQ(u.Check(), "Update-Server nicht erreichbar");
  EXPECT_EQ(u.Status()["error"], "Update-Server nicht erreichbar");

  Updater off("", "", "");
  EXPECT_EQ(off.Check(), "Updates sind nicht eingerichtet");
  EXPECT_EQ(off.Status()["configured"], false);
  EXPECT_EQ(off.Status()["error"], "");  // this failure is not remembered
}

TEST(Check, StatusNeverWaitsForARunningCheck) {
  UpdateServer server;
  UpdateServer::Reply held;
  held.body = manifestJSON("1.4.0", "https://x/a", "");
  held.hold = true;
  server.set("/latest.json", held);
  Updater u("", server.url("/latest.json"), "");
  std::atomic<bool> checked{false};
  std::string first;
  std::thread running([&] {
    first = u.Check();
    checked = true;
  });
  server.waitForHeld();
  // The check waits on the server, which answers only once released: the
  // status is there meanwhile, and says nothing is offered yet.
  Json s = u.Status();
  EXPECT_FALSE(checked);
  EXPECT_EQ(s["available"], false);
  server.release();
  running.join();
  EXPECT_EQ(first, "");
  EXPECT_EQ(u.Status()["latest"], "1.4.0");
}

TEST(Check, DeadlinesCoverWholeRequests) {
  // Both servers would finish their reply in the end, a byte every 50 ms: the
  // manifest after about 8 s, the download after hours. Each single read is
  // quick, so only a deadline for the whole request ends them.
  const std::string manifest = testing::httpReply(200, manifestJSON("1.4.0", "https://x/a", ""));
  testing::DripServer slowManifest(manifest, 0, 1, 50ms);
  Updater u("", slowManifest.base() + "/latest.json", "");
  u.checkTimeout = 800ms;
  EXPECT_EQ(u.Check(), "Update-Server nicht erreichbar");
  EXPECT_EQ(u.Status()["available"], false);

  const std::string body(MiB + 100, 'n');
  const std::string download = testing::httpReply(200, body, "application/octet-stream");
  testing::DripServer slowDownload(download, download.size() - body.size(), 1, 50ms);
  UpdateServer server;
  server.set("/latest.json", manifestJSON("1.4.0", slowDownload.base() + "/app", TestKey().sign(body)));
  Updater v("", server.url("/latest.json"), "");
  v.downloadTimeout = 800ms;
  ASSERT_EQ(v.Check(), "");
  EXPECT_EQ(v.Apply(), "Download fehlgeschlagen: Zeitüberschreitung");
}

// A stand-in for a new program version of exactly `size` bytes that records
// its arguments and process ID and then waits: a shell script on Linux; on
// Windows the small recorder program padded at its end (Windows loads an
// executable's image and ignores what follows it).
std::string fakeProgram(size_t size) {
#ifdef _WIN32
  std::string s = readAll(toPath(VESK_RECORDER));
  if (s.size() > size) ADD_FAILURE() << "the recorder is larger than " << size << " bytes";
  s.resize(size, '\0');
  return s;
#else
  std::string s =
      "#!/bin/sh\n"
      "echo \"$@\" > \"$0.args\"\n"
      "echo $$ > \"$0.pid\"\n"
      "exec sleep 300\n#";
  s.resize(size - 1, 'x');
  return s + "\n";
#endif
}

// True when the file holds exactly bytes (read in large pieces: the program is big).
bool fileEquals(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing, so a missing
  // file simply compares as unequal.
  if (fs::file_size(p, ec) != bytes.size() || ec) return false;
  std::ifstream in(p, std::ios::binary);
  std::string buf(size_t(4) << 20, '\0');
  for (size_t pos = 0; pos < bytes.size();) {
    in.read(buf.data(), std::streamsize(buf.size()));
    // The last read normally comes up short and sets the stream's fail state, but gcount still
    // tells how many bytes arrived. A 5 MiB file gives 4 MiB, then 1 MiB.
    size_t n = size_t(in.gcount());
    // The test for zero also ends the loop when the file cannot be opened or shrinks meanwhile;
    // without it pos would stop advancing and the loop would never finish.
    if (n == 0 || bytes.compare(pos, n, buf, 0, n) != 0) return false;
    pos += n;
  }
  return true;
}

// A copy of the real program in a temporary folder, to be replaced.
struct Installed {
  TempDir dir;
  fs::path exe = dir.path / toPath(platform::programFileName());
  std::string original;
  Installed() {
    fs::copy_file(VESK_BINARY, exe);
    original = readAll(exe);
  }
  // The program is untouched and nothing was left beside it.
  void expectUntouched() const {
    EXPECT_TRUE(fileEquals(exe, original));
    EXPECT_FALSE(fs::exists(toPath(pathText(exe) + ".new")));
    EXPECT_FALSE(fs::exists(toPath(pathText(exe) + ".old")));
  }
};

struct Calls {
  // Atomic because the exit call can arrive from another thread while a test polls the counter.
  std::atomic<int> started{0}, exited{0};
};

// An updater aimed at a copy of the program, with a test key and recorded
// start and exit calls.
std::unique_ptr<Updater> aimedUpdater(UpdateServer& server, const Installed& inst, const TestKey& key,
                                      Calls& calls) {
  auto u = std::make_unique<Updater>("", server.url("/latest.json"), key.pubB64());
  u->selfPath = pathText(inst.exe);
  u->exitDelay = 10ms;
  u->startNew = [&calls](const std::string& path) {
    ++calls.started;
    return platform::startDetached({path, "--restart"});
  };
  u->exitFn = [&calls] { ++calls.exited; };
  return u;
}

std::string waitForFile(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = readAll(p);
    // The script's echo ends its output with a newline, so text without one is still being
    // written. After about 20 seconds (1000 tries of 20 ms) the result is empty.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

TEST(Apply, ReplacesTheProgramAndStartsIt) {
  UpdateServer server;
  Installed inst;
  TestKey key;
  Calls calls;
  auto u = aimedUpdater(server, inst, key, calls);
  const std::string next = fakeProgram(MiB);  // exactly the smallest accepted size
  server.set("/app", next);
  server.set("/latest.json", manifestJSON("1.4.0", server.url("/app"), key.sign(next)));
  ASSERT_EQ(u->Check(), "");

  ASSERT_EQ(u->Apply(), "");
  EXPECT_EQ(readAll(inst.exe), next);
  EXPECT_TRUE(fileEquals(toPath(pathText(inst.exe) + ".old"), inst.original));
  EXPECT_FALSE(fs::exists(toPath(pathText(inst.exe) + ".new")));
  EXPECT_EQ(fs::status(inst.exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(calls.started, 1);

  // The new version runs with --restart; the test ends it by its process ID.
  std::string pid = waitForFile(toPath(pathText(inst.exe) + ".pid"));
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(waitForFile(toPath(pathText(inst.exe) + ".args")), "--restart\n");
  testing::killProcess(std::stoll(pid));
  for (int i = 0; i < 500 && calls.exited == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.exited, 1);
  EXPECT_EQ(u->Status()["available"], true);  // the process ends; the offer stands until then
}

TEST(Apply, RefusalsLeaveTheProgramUntouched) {
  UpdateServer server;
  TestKey key, other;
  const std::string next = fakeProgram(MiB + 100);
  const std::string small = fakeProgram(MiB - 1);
  server.set("/app", next);
  server.set("/small", small);
  server.set("/gone", "weg", 404);
  server.set("/broken", "Fehler", 500);
  UpdateServer::Reply cut;
  cut.body = next;
  // The cut lies above the 1 MiB minimum, so the size check alone would accept what arrived; the
  // refusal must come from the 50 missing bytes.
  cut.cutAt = MiB + 50;
  server.set("/cut", cut);
  const std::string goodSig = key.sign(next);
  const std::string rawSig = signBytes(key.seed, next);
  testing::DeadPort dead;

  struct Case {
    const char* name;
    std::string url, sig, want;
    // Set when want is just the beginning of the message, because the rest depends on the system's
    // own error text.
    bool prefix = false;
  };
  // Each case spoils one thing and keeps the rest valid. The small program, for example, is
  // correctly signed, so only its size can cause the refusal.
  const Case cases[] = {
      {"lookalike host", "http://127.0.0.1.example.com/app", goodSig, "Update-Adresse ist nicht sicher"},
      {"user information", "http://127.0.0.1@evil/app", goodSig, "Update-Adresse ist nicht sicher"},
      {"plain http elsewhere", "http://example.com/app", goodSig, "Update-Adresse ist nicht sicher"},
      {"signature of another key", server.url("/app"), other.sign(next),
       "Signatur passt nicht, Update wird nicht installiert"},
      {"signature too short", server.url("/app"), base64Encode(rawSig.substr(0, 63)),
       "Signatur fehlt oder ist ungültig"},
      {"signature too long", server.url("/app"), base64Encode(rawSig + "!"), "Signatur fehlt oder ist ungültig"},
      {"no signature", server.url("/app"), "", "Signatur fehlt oder ist ungültig"},
      {"one byte under 1 MiB", server.url("/small"), key.sign(small), "Download unvollständig"},
      {"cut short", server.url("/cut"), goodSig, "Download unvollständig"},
      {"not found", server.url("/gone"), goodSig, "Download fehlgeschlagen (404)"},
      {"server error", server.url("/broken"), goodSig, "Download fehlgeschlagen (500)"},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(dead.port()) + "/app", goodSig,
       "Download fehlgeschlagen: ", true},
  };
  Installed inst;  // one copy for all cases: each must leave it as it was
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    auto u = aimedUpdater(server, inst, key, calls);
    server.set("/latest.json", manifestJSON("1.4.0", c.url, c.sig));
    // Check accepts even the unsafe addresses: they are judged when Apply is about to download,
    // not when the manifest is read.
    ASSERT_EQ(u->Check(), "");
    std::string err = u->Apply();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (c.prefix) EXPECT_EQ(err.rfind(c.want, 0), 0u) << err;
    else EXPECT_EQ(err, c.want);
    inst.expectUntouched();
    EXPECT_EQ(calls.started, 0);
    EXPECT_EQ(u->Status()["available"], true);  // the offer stays for another try
  }
}

TEST(Apply, NothingOfferedWrongBuiltInKeyAndSizeLimit) {
  UpdateServer server;
  TestKey key;
  Installed inst;
  Calls calls;
  auto u = aimedUpdater(server, inst, key, calls);
  EXPECT_EQ(u->Apply(), "kein Update verfügbar");

  const std::string next = fakeProgram(MiB + 100);
  server.set("/app", next);
  server.set("/latest.json", manifestJSON("1.4.0", server.url("/app"), key.sign(next)));
  Updater noKey("", server.url("/latest.json"), "");
  noKey.selfPath = pathText(inst.exe);
  ASSERT_EQ(noKey.Check(), "");
  EXPECT_EQ(noKey.Apply(), "kein gültiger Update-Schlüssel eingebaut");

  // A download longer than the limit is read only up to the limit, and what
  // was read does not carry the signature of the whole file.
  ASSERT_EQ(u->Check(), "");
  u->maxDownload = MiB + 50;
  EXPECT_EQ(u->Apply(), "Signatur passt nicht, Update wird nicht installiert");
  inst.expectUntouched();
  EXPECT_EQ(calls.started, 0);
}

TEST(Apply, SecondApplyWhileOneRunsIsRefused) {
  UpdateServer server;
  TestKey key;
  Installed inst;
  Calls calls;
  auto u = aimedUpdater(server, inst, key, calls);
  const std::string next = fakeProgram(MiB + 100);
  UpdateServer::Reply slow;
  slow.body = next;
  slow.hold = true;
  server.set("/app", slow);
  // A throwaway key signs the program, so the held update ends in a refusal and no new process is
  // started.
  server.set("/latest.json", manifestJSON("1.4.0", server.url("/app"), TestKey().sign(next)));
  ASSERT_EQ(u->Check(), "");
  std::string first;
  std::thread t([&] { first = u->Apply(); });
  // Waiting until the server holds the request proves that the first Apply is under way. Otherwise
  // the second call could run first and be the one that gets held.
  server.waitForHeld();
  EXPECT_EQ(u->Apply(), "Update läuft bereits");
  // Release must come before join, since the thread cannot finish while its reply is held. The
  // join also makes it safe to read first afterwards.
  server.release();
  t.join();
  EXPECT_EQ(first, "Signatur passt nicht, Update wird nicht installiert");
  // Once the first has ended, busy is cleared again.
  EXPECT_EQ(u->Apply(), "Signatur passt nicht, Update wird nicht installiert");
  inst.expectUntouched();
}

TEST(Swap, EveryFailedStepRestoresTheProgram) {
  const std::string next = fakeProgram(MiB);
  // {step that fails, expected message prefix}
  const std::pair<const char*, const char*> cases[] = {
      {"write", "neue Version kann nicht geschrieben werden: "},
      {"verify", "neue Version kann nicht geschrieben werden: "},
      {"rename current", "aktuelle Version lässt sich nicht ersetzen: "},
      {"rename new", "Austausch fehlgeschlagen: "},
      {"start", "Neustart fehlgeschlagen: "},
  };
  Installed inst;  // one copy for all cases: each must leave it as it was
  for (const auto& [step, want] : cases) {
    SCOPED_TRACE(step);
    const std::string fail = step;
    SwapOps ops = SwapOps::real();
    SwapOps real = SwapOps::real();
    int renames = 0;
    if (fail == "write")
      ops.write = [real](const std::string& p, std::string_view b) {
        (void)real.write(p, b.substr(0, b.size() / 2));  // half written, then the disk is full
        return std::string("Kein Platz mehr");
      };
    if (fail == "verify")
      ops.write = [real](const std::string& p, std::string_view b) {
        return real.write(p, b.substr(0, b.size() - 1));  // silently short
      };
    ops.rename = [&](const std::string& from, const std::string& to) {
      ++renames;
      if ((fail == "rename current" && renames == 1) || (fail == "rename new" && renames == 2))
        return std::string("Zugriff verweigert");
      return real.rename(from, to);
    };
    int started = 0;
    auto start = [&](const std::string&) {
      ++started;
      return fail == "start" ? std::string("Programm startet nicht") : std::string();
    };
    std::string err = replaceExecutable(pathText(inst.exe), next, ops, start);
    EXPECT_EQ(err.rfind(want, 0), 0u) << err;
    inst.expectUntouched();
    EXPECT_EQ(started, fail == "start" ? 1 : 0);
  }
}

}  // namespace
}  // namespace vesk
