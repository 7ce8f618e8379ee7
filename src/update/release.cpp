/*
 * Creates release signing keys and turns a built executable into a signed manifest, both from the
 * command line. runDeveloperCommand picks the command: genKey writes the seed file that
 * makeRelease later reads back to sign the program's bytes. The manifest is built with the
 * Manifest type and encodeManifest from the updater, so the writing and reading sides share one
 * format. Errors travel as text, and an empty string means success.
 */
#include "update/release.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/datadir.h"
#include "platform/shell.h"
#include "update/sign.h"
#include "update/update.h"
#include "platform/fspath.h"

namespace vesk {
namespace fs = std::filesystem;
using vesk::platform::pathText;
using vesk::platform::toPath;

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(a, b - a + 1);
}

// An empty file counts as read: copying no characters sets the fail bit on ss, not on in. out
// changes only on success.
bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(toPath(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

}  // namespace

std::string genKey(const std::string& file, std::string& publicKeyB64) {
  std::string seed, pub;
  if (std::string e = generateKeyPair(seed, pub); !e.empty()) return e;
  if (std::string e = platform::writeNewPrivateFile(file, base64Encode(seed)); !e.empty()) return e;
  // The public key is handed out only once its seed is stored, so no key is published that cannot
  // sign.
  publicKeyB64 = base64Encode(pub);
  return {};
}

std::string makeRelease(const std::string& exe, const std::string& version, const std::string& url,
                        const std::string& keyFile, const std::string& notes, const std::string& manifestFile) {
  std::string keyText, seed;
  if (!readWhole(keyFile, keyText)) return "Schlüsseldatei nicht lesbar: " + keyFile;
  // Trimming tolerates a line end added by an editor, which the strict decoder would reject.
  if (!base64Decode(trim(keyText), seed) || seed.size() != 32) return "ungültige Schlüsseldatei";
  std::string bytes;
  if (!readWhole(exe, bytes)) return "Programmdatei nicht lesbar: " + exe;
  std::string sig = signBytes(seed, bytes);
  if (sig.empty()) return "Signieren fehlgeschlagen";
  Manifest m{version, url, base64Encode(sig), notes};
  const std::string out = pathText(toPath(manifestFile).lexically_normal());
  if (!writeFileReplace(out, encodeManifest(m), 0644)) return "Manifest nicht schreibbar: " + out;
  return {};
}

int runDeveloperCommand(const Options& opts) {
  // With both commands given, key generation wins and no release is made.
  if (!opts.genkey.empty()) {
    std::string pub;
    if (std::string e = genKey(opts.genkey, pub); !e.empty()) {
      std::cout << "Fehler: " << e << std::endl;
      return 1;
    }
    std::cout << "Öffentlicher Schlüssel: " << pub << std::endl;
    return 0;
  }
  if (!opts.release.empty()) {
    if (std::string e = makeRelease(opts.release, opts.version, opts.url, opts.key, opts.notes, opts.latest);
        !e.empty()) {
      std::cout << "Fehler: " << e << std::endl;
      return 1;
    }
    std::cout << "latest.json geschrieben" << std::endl;
    return 0;
  }
  return -1;
}

}  // namespace vesk
