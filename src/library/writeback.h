#pragma once
// The file side of texture write-back: the one-time backup beside a texture
// dictionary, replacing the file through a temporary name, and putting the
// backup's bytes back the same way. Nothing here knows the file's format.
#include <mutex>
#include <string>

#include "core/datadir.h"  // readWholeFile

namespace vesk {

// Held from reading a dictionary to swapping the new one in (and while
// restoring), by the editor's write-back and the texture shrink alike: one
// after the other, a second write-back of the same file starts from the
// first one's result instead of undoing it. Write-backs are rare and take
// about a second, so one lock for all files costs nothing noticeable.
std::mutex& writeBackMutex();

// "<path>.vesk-backup": the file as it was before its first write-back.
std::string backupPath(const std::string& path);

// The outcome of a file step: status 0 on success, else the HTTP status and
// the German message to reply with.
struct FileStep {
  int status = 0;
  std::string error;
  bool ok() const { return status == 0; }
};

// Writes bytes to a temporary file of its own beside path
// ("<path>.<8 hex digits>.vesk-tmp", created exclusively, 0644) and renames it
// over path, so a reader or a crash sees the old or the new complete file and
// a link at path is replaced, never written through. A failed write or rename
// removes the temporary file and leaves path as it was. "" or the system's message.
std::string replaceFile(const std::string& path, const std::string& bytes);

// Replaces the dictionary at path by newBytes. When no backup exists yet it is
// created first from oldBytes (the file's bytes the new ones were made from),
// exclusively, and newBackup is set; an existing backup is never touched. A
// backup that cannot be written stops everything before the file is touched
// (500 "Sicherung konnte nicht angelegt werden: ..."), and so does an entry
// under the backup's name that is not a regular file, a link for instance
// (403); a failed write or rename is a 500 with the system's message and
// leaves the file as it was.
FileStep swapInFile(const std::string& path, const std::string& oldBytes, const std::string& newBytes,
                    bool& newBackup);

// Puts the backup's bytes back over path through replaceFile; the backup
// stays. 404 "Es gibt keine Sicherung für diese Datei." when it cannot be
// read, 403 when it is not a regular file (a link is never read through), 500
// with the system's message when writing fails (path untouched).
FileStep restoreFile(const std::string& path);

}  // namespace vesk
