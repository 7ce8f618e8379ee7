#pragma once
// The self-updater: checks the update manifest "latest.json", offers a newer
// version to the front end and, on request, downloads the executable, verifies
// its Ed25519 signature against the built-in public key, swaps the program file
// and starts the new version with "--restart".
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vesk {

// The JSON of "latest.json". `notes` is left out of the file when empty.
struct Manifest {
  std::string version;
  std::string url;
  std::string sig;    // 64-byte signature in standard Base64 (88 characters)
  std::string notes;
};

// The numeric parts of a version text: trimmed, one leading "v" dropped, split
// at "."; a piece that is not a decimal number counts as 0.
std::vector<long long> verParts(const std::string& text);

// True when a is newer than b, comparing the first four parts (missing = 0).
bool newerVersion(const std::string& a, const std::string& b);

// True when text is dotted decimal numbers with an optional leading "v".
bool isVersionText(const std::string& text);

// Decodes a manifest; false when it is not a JSON object with non-empty
// `version` (dotted numbers) and `url`, or a member has the wrong type.
bool parseManifest(std::string_view text, Manifest& out);

// The manifest as written by the release command: two-space indentation.
std::string encodeManifest(const Manifest& m);

// An address split for the HTTP client.
struct UrlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;
  int port = 0;
  std::string path;    // path and query, at least "/"
  std::string origin() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

// Parses an http or https address. Addresses with user information ("a@b"),
// an empty host or a bad port are refused.
bool parseUrl(const std::string& url, UrlParts& out);

// A download address the updater may use: https to any host, plain http only
// to exactly 127.0.0.1 (a local test server).
bool safeDownloadUrl(const std::string& url);

// Error text of verifying bytes against a signature text with the Base64 public
// key; "" when the signature is good.
std::string verifySig(std::string_view bytes, const std::string& sigText, const std::string& publicKeyB64);

// The file steps of replacing the executable. The defaults work on the real
// file system; tests put a failing step in place of one of them.
struct SwapOps {
  // Creates or truncates path with mode 0755 and writes bytes; "" or the error.
  std::function<std::string(const std::string& path, std::string_view bytes)> write;
  // Reads path back and compares it with bytes; "" when equal, else the reason.
  std::function<std::string(const std::string& path, std::string_view bytes)> verify;
  // Renames from to to, replacing to; "" or the error.
  std::function<std::string(const std::string& from, const std::string& to)> rename;
  static SwapOps real();
};

// Replaces the executable at path by bytes and starts it with start(path):
// writes path + ".new", reads it back and compares, moves path to path + ".old",
// moves the new file into place, then starts it. Every failure restores path,
// removes the ".new" and ".old" files it made and returns the German message
// of the failed step. On success path + ".old" holds the previous version.
std::string replaceExecutable(const std::string& path, std::string_view bytes, const SwapOps& ops,
                              const std::function<std::string(const std::string&)>& start);

// Deletes the running executable's ".old" and ".new" files; errors are ignored.
void cleanupOldVersions();

// The manifest address the program uses: VESK_UPDATE_URL when set and not
// empty, else the built-in default.
std::string updateUrlSetting();

// The built-in public key in standard Base64.
std::string builtinPublicKey();

class Updater {
 public:
  // newUpdater: dir is the data folder (kept, not used); url the manifest
  // address ("" = updates not set up); publicKey the Base64 Ed25519 key.
  Updater(std::string dir, std::string url, std::string publicKey);

  // Limits and seams. Set them before the first Check or Apply; they are not guarded.
  size_t maxDownload = size_t(300) << 20;  // bytes read at most
  size_t minDownload = size_t(1) << 20;    // fewer bytes are an incomplete download
  std::chrono::milliseconds exitDelay{600};
  std::chrono::milliseconds checkTimeout{15000};     // the whole manifest request
  std::chrono::milliseconds downloadTimeout{600000};  // the whole download, redirects included
  std::string selfPath;  // the executable to replace; "" = the running one
  std::function<std::string(const std::string& path)> startNew;  // starts path with "--restart"
  std::function<void()> exitFn;                                  // ends the process with status 0
  SwapOps swapOps = SwapOps::real();

  // The status object of GET /api/update.
  Json Status();

  // Fetches the manifest now. Returns "" or the failure text; a failure
  // keeps the previous offer. Checks run one at a time: a call while one runs
  // waits for it and returns its outcome. Status() never waits for a check.
  std::string Check();

  // Downloads, verifies and installs the offered version, then schedules exitFn.
  // Returns "" or the failure text. A second call while one runs is refused.
  std::string Apply();

  // The background check: 15 s after start, then every 6 hours. Never returns.
  void loop();

 private:
  // GETs the manifest at url; newer is set when it offers a newer version.
  // "" or the failure text.
  std::string fetchManifest(const std::string& url, std::optional<Manifest>& newer);
  std::string download(const std::string& url, std::string& bytes);

  std::mutex checkMu_;  // held for a whole check, network request included
  std::mutex mu_;       // guards the fields below; never held across a request
  std::string dir_;
  std::string url_;
  std::string publicKey_;
  std::optional<Manifest> latest_;
  std::string lastErr_;
  std::chrono::system_clock::time_point checked_{};
  bool busy_ = false;
};

}  // namespace vesk
