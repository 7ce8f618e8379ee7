// The developer commands --genkey and --release of the real program; the
// manifest's signature is checked with the openssl command-line tool.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "platform/platform.h"
#include "support/run.h"
#include "support/testutil.h"
#include "update/sign.h"
#include "update/update.h"
#include "platform/fspath.h"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;
using testing::Child;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

struct Result {
  int status;
  std::string out;
};

// Runs the program to its end and returns its exit status with what it printed. Runs in the same
// folder share out.txt, but the text is copied into the Result, so an earlier Result outlives the
// next run.
Result runProgram(const TempDir& dir, const std::vector<std::string>& args) {
  fs::path out = dir.path / "out.txt";
  Child c(VESK_BINARY, args, {}, "", out);
  // Waiting first makes sure the output file is complete when it is read.
  int st = c.wait();
  return {st, readAll(out)};
}

// The public key as PEM (SubjectPublicKeyInfo of an Ed25519 key), for openssl.
std::string publicPem(const std::string& raw) {
  // The length 12 is given because the prefix ends in a zero byte, at which a plain C string would
  // stop. With the 32 key bytes this makes 44, or 60 Base64 characters, which fit on one PEM line.
  const std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + raw;
  return "-----BEGIN PUBLIC KEY-----\n" + base64Encode(der) + "\n-----END PUBLIC KEY-----\n";
}

// Returns the exit status of openssl, or -2 when the tool is not found. As -2 is neither 0 nor 1,
// a missing tool fails both expectations below. Windows builds do not call it, hence maybe_unused.
[[maybe_unused]] int opensslVerify(const TempDir& dir, const fs::path& pem, const fs::path& sig, const fs::path& file) {
  std::string openssl = platform::findOnPath("openssl");
  if (openssl.empty()) return -2;
  // -rawin passes the file itself instead of a digest, as Ed25519 signs the whole message. The
  // signature file must hold raw bytes, not Base64.
  Child c(openssl, {"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", pathText(pem), "-sigfile", pathText(sig), "-in", pathText(file)}, {}, "",
          dir.path / "openssl.txt");
  return c.wait();
}

TEST(DeveloperCommands, GenkeyWritesAPrivateKeyFileAndPrintsThePublicKey) {
  TempDir dir;
  const fs::path key = dir.path / "release.key";
  Result r = runProgram(dir, {"--genkey", pathText(key)});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string prefix = "Öffentlicher Schlüssel: ";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  std::string printed = r.out.substr(prefix.size());
  ASSERT_EQ(printed.size(), 45u) << r.out;  // 44 characters and the line end
  printed.pop_back();

  EXPECT_FILE_MODE(key, 0600);
  std::string text = readAll(key), seed;
  EXPECT_EQ(text.size(), 44u);  // no line end
  ASSERT_TRUE(base64Decode(text, seed));
  // Deriving the public key again from the stored seed shows that the file and the printed line
  // belong together.
  EXPECT_EQ(base64Encode(publicKeyOf(seed)), printed);

  // An existing key is never replaced.
  Result again = runProgram(dir, {"--genkey", pathText(key)});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out.rfind("Fehler: ", 0), 0u) << again.out;
  // Comparing the content also catches a refusal that had already emptied or rewritten the file.
  EXPECT_EQ(readAll(key), text);
}

TEST(DeveloperCommands, ReleaseSignsWhatOpensslVerifies) {
  TempDir dir;
  const fs::path key = dir.path / "release.key";
  Result g = runProgram(dir, {"--genkey", pathText(key)});
  ASSERT_EQ(g.status, 0) << g.out;
  std::string seed;
  ASSERT_TRUE(base64Decode(readAll(key), seed));

  const fs::path exe = dir.path / "VESK-Studio.exe";
  writeAll(exe, std::string(3000, 'p') + "programm");
  // The folder has to exist because the path out/../latest.json passes through it. The program
  // must still print just the file name.
  fs::create_directories(dir.path / "out");
  Result r = runProgram(dir, {"--release", pathText(exe), "--version", "1.4.0", "--url", "https://x.example/a.exe",
                              "--key", pathText(key), "--notes", "Neue Designs", "--latest",
                              pathText(dir.path / "out" / ".." / "latest.json")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "latest.json geschrieben\n");
  const fs::path manifest = dir.path / "latest.json";
  EXPECT_FILE_MODE(manifest, 0644);
  Json m = Json::parse(readAll(manifest));
  EXPECT_EQ(m["version"], "1.4.0");
  EXPECT_EQ(m["url"], "https://x.example/a.exe");
  EXPECT_EQ(m["notes"], "Neue Designs");
  // An Ed25519 signature has 64 bytes, which Base64 turns into 22 groups of four, 88 characters.
  ASSERT_EQ(m["sig"].get<std::string>().size(), 88u);

  std::string sig;
  ASSERT_TRUE(base64Decode(m["sig"].get<std::string>(), sig));
  writeAll(dir.path / "sig.bin", sig);
  writeAll(dir.path / "pub.pem", publicPem(publicKeyOf(seed)));
#ifdef _WIN32
  // No openssl command under Windows: the updater's own check stands in.
  EXPECT_EQ(verifySig(readAll(exe), m["sig"].get<std::string>(), base64Encode(publicKeyOf(seed))), "");
  EXPECT_NE(verifySig(readAll(exe) + "x", m["sig"].get<std::string>(), base64Encode(publicKeyOf(seed))), "");
#else
  EXPECT_EQ(opensslVerify(dir, dir.path / "pub.pem", dir.path / "sig.bin", exe), 0)
      << readAll(dir.path / "openssl.txt");
  // Same key and signature with one byte appended, so a check that ignored the file's content
  // would show up here.
  writeAll(dir.path / "changed.exe", readAll(exe) + "x");
  EXPECT_EQ(opensslVerify(dir, dir.path / "pub.pem", dir.path / "sig.bin", dir.path / "changed.exe"), 1);
#endif
}

TEST(DeveloperCommands, ReleaseRefusesABadKeyFile) {
  TempDir dir;
  writeAll(dir.path / "a.exe", "programm");
  // {key file content, expected output}
  const std::pair<std::string, std::string> cases[] = {
      {"kein base64", "Fehler: ungültige Schlüsseldatei\n"},
      {base64Encode(std::string(31, 'k')), "Fehler: ungültige Schlüsseldatei\n"},
      {base64Encode(std::string(64, 'k')), "Fehler: ungültige Schlüsseldatei\n"},
  };
  // The contents are text that is not Base64, 31 bytes, one short of a seed, and 64 bytes, twice
  // its length.
  for (const auto& [content, want] : cases) {
    writeAll(dir.path / "bad.key", content);
    // Neither --version nor --url is given, yet the expected message is the one about the key
    // file.
    Result r = runProgram(dir, {"--release", pathText(dir.path / "a.exe"), "--key", pathText(dir.path / "bad.key"),
                                "--latest", pathText(dir.path / "latest.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, want);
    // The folder is shared by the cases, so a manifest written in one round would fail the
    // following rounds too.
    EXPECT_FALSE(fs::exists(dir.path / "latest.json"));
  }
}

}  // namespace
}  // namespace vesk
