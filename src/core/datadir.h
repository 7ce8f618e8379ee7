#pragma once
// Where the program keeps its files, and the plain file copy used everywhere.
#include <functional>
#include <string>

#include "core/body_reader.h"

namespace vesk {

// The portable data folder: "VESK-Studio-Daten" beside exeDir.
std::string portableDataDir(const std::string& exeDir);

// The fallback data folder: "VESK Studio" inside the user's configuration
// folder, or inside the temporary folder when there is none. Not created here.
std::string appDataDir();

// The data folder to use when none was given: the portable folder when it can be
// created and written (then migrateOldData runs on it), else appDataDir().
// exeDir defaults to the running executable's folder.
std::string dataDir(const std::string& exeDir = "");

// Copies the old fallback data folder oldDir (default appDataDir()) into newDir
// once: only when newDir has no library.json and oldDir has one. Never
// overwrites; skips trash, exports, work, port and vesk.log; errors of single
// entries are ignored.
void migrateOldData(const std::string& newDir, const std::string& oldDir = "");

// A fresh name beside target for a temporary file: target, ".", eight
// random hexadecimal digits and suffix ("library.json.3fa9c2d1.tmp").
std::string tempNameBeside(const std::string& target, const std::string& suffix = ".tmp");

// Creates a new file under a fresh tempNameBeside(target, suffix) (mode
// perms), exclusively: whatever is at a name already, a link included, is
// never opened or followed; another name is tried then. Returns the
// descriptor and sets tmp, or returns -1 with errno set.
int createTempBeside(const std::string& target, const std::string& suffix, unsigned perms, std::string& tmp);

// Creates a temporary file beside target (createTempBeside), lets fill write
// its content and closes it; sets tmp to its name. On failure the temporary
// is removed and tmp is empty. Returns "" or the message. For a file that is
// then renamed into place by the caller (platform::renameNoReplace when an
// existing file must never be replaced).
std::string fillTempBeside(const std::string& target, const std::string& suffix, unsigned perms,
                           const std::function<std::string(int fd)>& fill, std::string& tmp);

// Reads a whole regular file (others may replace it meanwhile); "" or the system's message. Without followLink
// a link at path is refused (the system's "too many levels of links").
std::string readWholeFile(const std::string& path, std::string& out, bool followLink = true);

// Replaces target by a complete new file: fill writes the content into a
// temporary file of this call's own (createTempBeside) and returns "" or its
// error; the temporary is then renamed over target. A reader sees the old or
// the new complete file, two writers of one target never share a temporary,
// and a link or other entry at the target's name is replaced, never written
// through. On any failure the temporary is removed and target stays as it
// was. Returns "" or the message.
std::string replaceFileWith(const std::string& target, unsigned perms, const std::function<std::string(int fd)>& fill,
                            const std::string& suffix = ".tmp");

// Writes text to path through replaceFileWith. Returns false on failure and
// then sets *err, when given, to the system's message.
bool writeFileReplace(const std::string& path, const std::string& text, unsigned mode = 0644,
                      std::string* err = nullptr);

// Whether path lies at or below base once both are resolved by
// platform::realPath (links followed; on Windows also case and short names
// as stored). Both must exist; false when either cannot be resolved. For
// folders the program writes into, so that a link inside them cannot lead
// the writes elsewhere.
bool realInside(const std::string& path, const std::string& base);

// Writes all size bytes to the open descriptor fd. "" or the system's message.
std::string writeAllTo(int fd, const char* data, size_t size);

// Copies every byte of the file src to the open descriptor out. "" or the
// system's message.
std::string copyFileInto(const std::string& src, int out);

// Writes size bytes into a new or truncated file at path. Returns "" on
// success, else the system's message; a file that could not be written whole
// (a full disk) is removed again, so no cut piece is left for a scan to list.
std::string writeFileWhole(const std::string& path, const char* data, size_t size);

// The message of an upload whose body did not arrive whole.
inline constexpr const char* kBodyBroken = "Die Übertragung ist abgebrochen.";

// Writes the request body into the open descriptor fd piece by piece as it
// arrives, so no upload is ever held in memory. "" or the system's message,
// or kBodyBroken.
std::string writeBodyTo(int fd, BodyReader& body);

// writeFileWhole for a request body: written as it arrives into a new or
// truncated file at path, which is removed again unless it was written whole.
std::string writeFileFromBody(const std::string& path, BodyReader& body);

// Copies src to a new file dst (created exclusively, 0644). Returns "" on
// success, else the system's message; a partly written dst is deleted.
std::string copyFile(const std::string& src, const std::string& dst);

}  // namespace vesk
